// The calling thread's last Win32 error as an HRESULT that is always a
// failure: a call that failed without setting an error gives E_FAIL, never
// S_OK, so no caller goes on as if it had worked.
#pragma once

#include <windows.h>

namespace oskiva::com {

inline HRESULT LastErrorAsFailure() noexcept {
    const DWORD error = GetLastError();
    return error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error);
}

}  // namespace oskiva::com
