// The owners of Windows resources, for every Windows file (the COM module,
// the trace's settings and file, the doctor, the console): each frees its
// resource once, is move-only, and never throws.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <utility>

namespace oskiva {

// Holds one raw resource value and leaves the two things that differ by kind, the empty value and
// the freeing call, to Traits. Destruction, move assignment and Put all go through Reset, which
// skips the freeing call when the value equals Traits::Invalid(). Moves and Release store that
// empty value in the source, so one owner at a time is responsible.
template <typename T, typename Traits>
class Owner {
public:
    Owner() noexcept = default;
    explicit Owner(T value) noexcept : Value(value) {}
    ~Owner() { Reset(); }
    Owner(Owner&& other) noexcept : Value(std::exchange(other.Value, Traits::Invalid())) {}
    Owner& operator=(Owner&& other) noexcept {
        // Without this test a self-move would free the resource in Reset and then keep nothing.
        if (this != &other) {
            Reset();
            Value = std::exchange(other.Value, Traits::Invalid());
        }
        return *this;
    }
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;

    T Get() const noexcept { return Value; }
    // For calls that return a resource through an out-parameter: the old one is freed first, since
    // the callee overwrites Value directly.
    T* Put() noexcept {
        Reset();
        return &Value;
    }
    // The caller must now free the result; Reset frees instead.
    T Release() noexcept { return std::exchange(Value, Traits::Invalid()); }
    explicit operator bool() const noexcept { return Value != Traits::Invalid(); }
    void Reset() noexcept {
        if (Value != Traits::Invalid()) Traits::Free(Value);
        Value = Traits::Invalid();
    }

private:
    T Value = Traits::Invalid();
};

struct KeyTraits {
    static HKEY Invalid() noexcept { return nullptr; }
    static void Free(HKEY key) noexcept { RegCloseKey(key); }
};
struct LibraryTraits {
    static HMODULE Invalid() noexcept { return nullptr; }
    static void Free(HMODULE module) noexcept { FreeLibrary(module); }
};
// Null counts as a held handle here, so a call that reports failure with null doesn't fit this
// owner.
struct HandleTraits {
    static HANDLE Invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void Free(HANDLE handle) noexcept { CloseHandle(handle); }
};
template <typename Pointer>
struct LocalTraits {
    static Pointer Invalid() noexcept { return nullptr; }
    static void Free(Pointer memory) noexcept { LocalFree(memory); }
};
struct BstrTraits {
    static BSTR Invalid() noexcept { return nullptr; }
    static void Free(BSTR text) noexcept { SysFreeString(text); }
};
template <typename Interface>
struct ComTraits {
    static Interface* Invalid() noexcept { return nullptr; }
    // Gives up one reference; the constructor adds none, so it takes over the caller's.
    static void Free(Interface* object) noexcept { object->Release(); }
};

using UniqueKey = Owner<HKEY, KeyTraits>;
using UniqueLibrary = Owner<HMODULE, LibraryTraits>;
using UniqueHandle = Owner<HANDLE, HandleTraits>;  // a file, INVALID_HANDLE_VALUE when none
template <typename Pointer>
using UniqueLocal = Owner<Pointer, LocalTraits<Pointer>>;  // memory the system gave out with LocalAlloc
using UniqueBstr = Owner<BSTR, BstrTraits>;
template <typename Interface>
using ComPtr = Owner<Interface*, ComTraits<Interface>>;

}  // namespace oskiva
