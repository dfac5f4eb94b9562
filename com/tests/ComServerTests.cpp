// Oskiva.DLL loaded by path and driven through its exports and interfaces.
// The tests run in declaration order: the first ones need a module that is
// not registered yet.
#include <gtest/gtest.h>

#include <windows.h>
#include <comsvcs.h>
#include <oleauto.h>

#include <string>
#include <vector>

#include "ComTestSupport.h"

// A const at namespace scope has internal linkage in C++. This declaration comes first so that the
// definition below it gets external C linkage, like the identifiers that the Windows headers
// declare.
extern "C" const IID IID_IObjectControl;
const IID IID_IObjectControl = {0x51372AEC, 0xCAE7, 0x11CF, {0xBE, 0x81, 0x00, 0xAA, 0x00, 0xA2, 0xFA, 0x25}};

// Accepts any failure code, for calls whose exact code comes from the system. FAILED looks at the
// sign of the HRESULT, so S_FALSE would count as success here.
#define EXPECT_FAILED(expression) EXPECT_TRUE(FAILED(expression))

namespace oskiva::test {
namespace {

// One loaded module shared by the tests, along with its counts of objects and locks. A test that
// keeps a reference makes the CanUnloadNow checks of later tests fail.
OskivaModule Module;

// Path below HKEY_CLASSES_ROOT, the form that ReadString, KeyExists and CreateKey take. The class
// id is spelled out so that the tests compare the registry with fixed text and not with something
// the module supplied.
const wchar_t ClassKey[] = L"CLSID\\{47BD4E6B-A11C-4941-B2D8-AB2DF88F9E63}";

// GoogleTest runs SetUp once before the first test and TearDown once after the last. The fatal
// assertion on the handle matters: after a fatal failure in a global SetUp no test is run, so none
// of them calls into a module that did not load.
struct ComEnvironment : ::testing::Environment {
    void SetUp() override {
        ASSERT_NE(Module.Handle, nullptr) << OSKIVA_DLL_PATH;
        // Puts the main thread, on which the tests run, into a single-threaded apartment;
        // CoUninitialize in TearDown is its counterpart.
        CoInitialize(nullptr);
        Module.Unregister();  // a clean start, whatever an earlier run left
    }
    void TearDown() override {
        Module.Unregister();
        CoUninitialize();
    }
};
// The variable exists for its initializer, which registers the environment before main starts.
// GoogleTest takes ownership of the object and deletes it, so nothing here may do so.
const auto* const Environment = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

// Reads a string value below HKEY_CLASSES_ROOT; a null name reads the key's default value. A
// failure comes back as a text in angle brackets, so a failed comparison in a test shows which
// step went wrong: no key, no value or another type.
std::wstring ReadString(const std::wstring& key, const wchar_t* name = nullptr) {
    HKEY handle;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return L"<no key>";
    wchar_t data[1024];
    // The size is in bytes, going in as the room in the buffer: 1024 characters of 2 bytes make
    // 2048. A longer value makes the query fail and reads as "<no value>".
    DWORD size = sizeof data, type = 0;
    const LONG result = RegQueryValueExW(handle, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(handle);
    if (result != ERROR_SUCCESS) return L"<no value>";
    if (type != REG_SZ) return L"<not REG_SZ>";
    return data;
}

// With view 0 the lookup uses the registry view of the process itself; KEY_WOW64_32KEY makes a
// 64-bit process look into the 32-bit view. False means that the key could not be opened for
// reading, for whatever reason.
bool KeyExists(const std::wstring& key, REGSAM view = 0) {
    HKEY handle;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ | view, &handle) != ERROR_SUCCESS) return false;
    RegCloseKey(handle);
    return true;
}

// Creates missing parents as well, so a path two levels below CLSID also makes the class key. The
// function returns void because ASSERT_EQ needs that; a failed assertion ends this helper but not
// the test that called it.
void CreateKey(const std::wstring& key, REGSAM view = 0) {
    HKEY handle;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE | view, nullptr, &handle, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(handle);
}

// Reads CodePage the way a script does: ask for IDispatch, turn the name into an identifier, then
// invoke that identifier as a property get. The first failing HRESULT is returned and value is
// left untouched; the dispatch pointer is released on success and failure alike.
HRESULT LateBoundCodePage(ILinker* linker, LONG& value) {
    IDispatch* dispatch = nullptr;
    HRESULT hr = linker->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
    if (FAILED(hr)) return hr;
    OLECHAR name[] = L"CodePage";
    LPOLESTR names[] = {name};
    DISPID id = 0;
    hr = dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (SUCCEEDED(hr)) {
        // A property get without an index passes no arguments, neither positional nor named.
        DISPPARAMS none = {nullptr, nullptr, 0, 0};
        VARIANT result;
        VariantInit(&result);
        hr = dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr);
        // The type library declares CodePage as a long, so the result arrives as VT_I4 and lVal is
        // the member that holds it.
        if (SUCCEEDED(hr)) value = result.lVal;
        VariantClear(&result);
    }
    dispatch->Release();
    return hr;
}

// A copy of the DLL loaded under a name of its own: a module with nothing
// cached yet (type information, the COM+ runtime), whatever the tests before
// did with the first one.
struct FreshModule {
    static std::wstring CopyOfDll() {
        wchar_t folder[MAX_PATH];
        GetTempPathW(MAX_PATH, folder);
        // GetTempPathW ends its path with a backslash, so the file name is appended directly.
        const std::wstring file = std::wstring(folder) + L"OskivaFresh.DLL";
        // FALSE overwrites a copy that an interrupted run may have left behind.
        CopyFileW(Module.Path().c_str(), file.c_str(), FALSE);
        return file;
    }
    FreshModule() : File(CopyOfDll()), Copy(LoadLibraryW(File.c_str())) {}
    ~FreshModule() {
        // The order matters: the unregistering code must still be loaded when it runs, and Windows
        // does not delete a DLL file while it is mapped into a process.
        Copy.Unregister();
        FreeLibrary(Copy.Handle);
        DeleteFileW(File.c_str());
    }
    // A copied object would unload the library and delete the file a second time.
    FreshModule(const FreshModule&) = delete;
    FreshModule& operator=(const FreshModule&) = delete;

    // Declared before Copy because members are initialized in declaration order, and loading Copy
    // reads the text of File.
    std::wstring File;
    OskivaModule Copy;
};

// One object lives through both phases. Before registration the type library cannot be loaded and
// the failure is not cached, so the same object's next request after Register tries again and
// succeeds. The explicit Unregister is needed because registry entries are shared with the first
// module, even though the copy's caches are its own.
TEST(Module, LateBindingFailsBeforeRegistrationAndWorksAfter) {
    FreshModule fresh;
    ASSERT_NE(fresh.Copy.Handle, nullptr);
    OskivaModule& module = fresh.Copy;
    module.Unregister();
    ILinker* linker = module.NewLinker();
    ASSERT_NE(linker, nullptr);
    UINT count = 0;
    // The count is a fixed answer that needs no type library, so it is 1 even while GetTypeInfo
    // fails.
    EXPECT_EQ(linker->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    ITypeInfo* info = nullptr;
    EXPECT_FAILED(linker->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info));
    EXPECT_EQ(info, nullptr);
    LONG value = 0;
    EXPECT_FAILED(LateBoundCodePage(linker, value));

    ASSERT_EQ(module.Register(), S_OK);
    EXPECT_EQ(LateBoundCodePage(linker, value), S_OK);
    // 65001 is the UTF-8 code page, which an object has until a client sets another one.
    EXPECT_EQ(value, 65001);
    ASSERT_EQ(linker->GetTypeInfo(5, LOCALE_USER_DEFAULT, &info), S_OK);  // any index
    TYPEATTR* attributes = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attributes), S_OK);
    EXPECT_TRUE(IsEqualGUID(attributes->guid, IID_ILinker2));  // ILinker2 holds ILinker's members too
    info->ReleaseTypeAttr(attributes);
    info->Release();
    linker->Release();
}

// S_OK means that the DLL may be unloaded. The test checks three things that must prevent it: a
// living object, a held class factory pointer and a server lock. Each is taken and given back
// alone, so a count that fails to go up or down shows at the step that caused it.
TEST(Module, CanUnloadNowFollowsObjectsHoldersAndLocks) {
    // Holds only if the tests before this one released everything they took from the shared
    // module.
    EXPECT_EQ(Module.CanUnloadNow(), S_OK);
    ILinker* linker = Module.NewLinker();
    ASSERT_NE(linker, nullptr);
    EXPECT_EQ(Module.CanUnloadNow(), S_FALSE);
    linker->Release();
    EXPECT_EQ(Module.CanUnloadNow(), S_OK);

    IClassFactory* factory = nullptr;
    ASSERT_EQ(Module.GetClassObject(CLSID_Linker, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    EXPECT_EQ(Module.CanUnloadNow(), S_FALSE);
    factory->Release();
    EXPECT_EQ(Module.CanUnloadNow(), S_OK);

    ASSERT_EQ(Module.GetClassObject(CLSID_Linker, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    // With the factory pointer gone, the lock alone must keep the module loaded.
    factory->Release();
    EXPECT_EQ(Module.CanUnloadNow(), S_FALSE);
    // A lock belongs to the module and not to the pointer it was taken through, so a newly fetched
    // factory can undo it.
    ASSERT_EQ(Module.GetClassObject(CLSID_Linker, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory->Release();
    EXPECT_EQ(Module.CanUnloadNow(), S_OK);
}

// Covers what GetClassObject hands out and how it refuses: an unknown class, an unknown interface
// and a null out pointer each have their own code, and the two refusals that have somewhere to
// write must also clear the out pointer.
TEST(Module, ClassObjectIsTheSameEveryTimeAndOnlyForLinker) {
    IClassFactory* first = nullptr;
    IClassFactory* second = nullptr;
    ASSERT_EQ(Module.GetClassObject(CLSID_Linker, IID_IClassFactory, reinterpret_cast<void**>(&first)), S_OK);
    // Asked for as IUnknown but kept in an IClassFactory pointer. That works here because second
    // is only compared and released, and both need no more than the IUnknown part.
    ASSERT_EQ(Module.GetClassObject(CLSID_Linker, IID_IUnknown, reinterpret_cast<void**>(&second)), S_OK);
    EXPECT_EQ(static_cast<IUnknown*>(first), static_cast<IUnknown*>(second));
    second->Release();
    first->Release();

    // A non-null marker: only a call that really writes the out pointer can turn it into null,
    // which an initial null would not show.
    void* out = reinterpret_cast<void*>(1);
    // An interface id passed as the class id is a well-formed GUID that names no class of this
    // module.
    EXPECT_EQ(Module.GetClassObject(IID_ILinker, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);
    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(Module.GetClassObject(CLSID_Linker, IID_IDispatch, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(Module.GetClassObject(CLSID_Linker, IID_IClassFactory, nullptr), E_POINTER);
}

// Checks the three refusals of CreateInstance: an outer object, an interface the class does not
// have and a null out pointer. The closing CanUnloadNow makes sure that none of them leaves an
// object counted.
TEST(Module, CreateInstanceRefusesAggregationAndUnknownInterfaces) {
    IClassFactory* factory = nullptr;
    ASSERT_EQ(Module.GetClassObject(CLSID_Linker, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    IUnknown* outer = factory;  // any non-null outer object
    // COM lets an aggregating caller ask only for IUnknown. Running both identifiers shows that
    // even this otherwise permitted request gets CLASS_E_NOAGGREGATION, so the class supports no
    // aggregation at all.
    for (const IID* iid : {&IID_IUnknown, &IID_ILinker}) {
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(factory->CreateInstance(outer, *iid, &out), CLASS_E_NOAGGREGATION);
        EXPECT_EQ(out, nullptr);
    }
    void* out = reinterpret_cast<void*>(1);
    // IClassFactory belongs to the factory and not to the objects it makes, so the request has to
    // fail although class and arguments are in order.
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_ILinker, nullptr), E_POINTER);
    factory->Release();
    EXPECT_EQ(Module.CanUnloadNow(), S_OK);  // the refused object is gone again
}

// Checks COM's identity rules on one object. Asking for IUnknown must give the same pointer
// whichever interface is asked, because clients compare those pointers to tell whether two
// interfaces belong to one object.
TEST(LinkerObject, InterfaceIdentities) {
    ILinker* linker = Module.NewLinker();
    ASSERT_NE(linker, nullptr);
    IUnknown* unknown = nullptr;
    IDispatch* dispatch = nullptr;
    IObjectControl* control = nullptr;
    ASSERT_EQ(linker->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    ASSERT_EQ(linker->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
    ASSERT_EQ(linker->QueryInterface(IID_IObjectControl, reinterpret_cast<void**>(&control)), S_OK);
    EXPECT_EQ(unknown, static_cast<IUnknown*>(linker));
    EXPECT_EQ(static_cast<IUnknown*>(dispatch), static_cast<IUnknown*>(linker));
    // IObjectControl has a table of its own inside the object, so its address differs from the
    // ILinker pointer. That makes the queries below worthwhile: they start at the other address
    // and must come back to the first.
    EXPECT_NE(static_cast<IUnknown*>(control), static_cast<IUnknown*>(linker));

    IUnknown* fromControl = nullptr;
    ASSERT_EQ(control->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&fromControl)), S_OK);
    EXPECT_EQ(fromControl, static_cast<IUnknown*>(linker));
    ILinker* linkerFromControl = nullptr;
    ASSERT_EQ(control->QueryInterface(IID_ILinker, reinterpret_cast<void**>(&linkerFromControl)), S_OK);
    EXPECT_EQ(linkerFromControl, linker);

    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(linker->QueryInterface(IID_IClassFactory, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    // Asked through the second interface too, so both ways into the object refuse the same
    // identifier.
    EXPECT_EQ(control->QueryInterface(IID_IClassFactory, &other), E_NOINTERFACE);

    linkerFromControl->Release();
    fromControl->Release();
    control->Release();
    dispatch->Release();
    unknown->Release();
    // NewLinker gave one reference and five queries added one each. After the five releases above,
    // this one must reach 0; a query that counted twice or not at all would show here.
    EXPECT_EQ(linker->Release(), 0u);
}

// ILinker2, ILinker, IDispatch and IUnknown are one pointer, whichever
// interface the object was made through or is asked from.
TEST(LinkerObject, ILinker2IsTheSamePointerAsILinker) {
    IClassFactory* factory = nullptr;
    ASSERT_EQ(Module.GetClassObject(CLSID_Linker, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    // Made directly as ILinker2, where NewLinker gives an ILinker, so the creation path for the
    // newer interface is covered as well.
    ILinker2* made = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_ILinker2, reinterpret_cast<void**>(&made)), S_OK);
    // The object does not depend on the factory that made it and stays usable after this release.
    factory->Release();
    ILinker* linker = nullptr;
    IObjectControl* control = nullptr;
    ASSERT_EQ(made->QueryInterface(IID_ILinker, reinterpret_cast<void**>(&linker)), S_OK);
    ASSERT_EQ(made->QueryInterface(IID_IObjectControl, reinterpret_cast<void**>(&control)), S_OK);
    EXPECT_EQ(static_cast<IUnknown*>(linker), static_cast<IUnknown*>(made));
    // Two starting pointers and four identifiers make eight queries. The IObjectControl pointer is
    // the telling one, since its address is not that of the object's main interface.
    for (IUnknown* from : {static_cast<IUnknown*>(linker), static_cast<IUnknown*>(control)}) {
        for (const IID* iid : {&IID_ILinker2, &IID_ILinker, &IID_IDispatch, &IID_IUnknown}) {
            IUnknown* got = nullptr;
            ASSERT_EQ(from->QueryInterface(*iid, reinterpret_cast<void**>(&got)), S_OK);
            EXPECT_EQ(got, static_cast<IUnknown*>(made));
            got->Release();
        }
    }
    control->Release();
    linker->Release();
    // The loop released what it got, so this is the last reference and the count must be 0.
    EXPECT_EQ(made->Release(), 0u);
}

// SetField's result is the code of a value, width or scale that a type
// beside "numeric" and "char" refuses; for those two and for unknown words it
// stays 0, whatever StartAction will say.
TEST(LinkerObject, SetFieldGivesTheCodeOfWhatANewTypeRefuses) {
    ILinker* linker = Module.NewLinker();
    ASSERT_NE(linker, nullptr);
    // One call of SetField with what it must give. Code is the value of the result parameter, not
    // the HRESULT, which is S_OK in every row. A null Message means that the text is not checked,
    // while an empty one must really be empty. In the type word the number after the colon is the
    // scale: 2 lies within the range 0 to 31 that the third row's message names, and 40 lies
    // outside it.
    struct Case {
        const wchar_t* Type;
        LONG Width;
        const wchar_t* Value;
        LONG Code;
        const wchar_t* Message;
    } const cases[] = {
        {L"packed:2", 4, L"-12.34", 0, L""},
        {L"zoned", 3, L"12a", -712, L"Invalid Number[zoned: digits, one sign, one point](Field=Amount)"},
        {L"Packed:40", 4, L"1", -710, L"Undefined Scale[0-31](VarType=Packed:40)"},
        {L"numeric", 3, L"12a", 0, nullptr},
        {L"varchar", 3, L"12a", 0, nullptr},
    };
    // One object serves all rows, so the third row also shows that a new refusal replaces the
    // message of the one before it.
    for (const Case& c : cases) {
        const Bstr name(L"Amount"), type(c.Type), value(c.Value);
        // 99 is no expected code, so a row that expects 0 passes only if SetField wrote the
        // result.
        LONG result = 99;
        EXPECT_EQ(linker->SetField(name.Text, type.Text, c.Width, value.Text, &result), S_OK);
        EXPECT_EQ(result, c.Code) << c.Type;
        if (c.Message == nullptr) continue;
        BSTR text = nullptr;
        EXPECT_EQ(linker->get_ErrMsg(&text), S_OK);
        EXPECT_EQ(Take(text), c.Message) << c.Type;
    }
    linker->Release();
}

// Goes through the members with null and odd arguments. Two kinds of trouble are kept apart: bad
// field data is reported through the result and ErrMsg under an S_OK, while a null out pointer
// gives E_POINTER.
TEST(LinkerObject, MembersReturnSOkAndGuardNullOutPointers) {
    ILinker* linker = Module.NewLinker();
    ASSERT_NE(linker, nullptr);
    LONG result = 99;
    EXPECT_EQ(linker->SetField(nullptr, nullptr, 0, nullptr, &result), S_OK);  // null BSTRs are empty texts
    EXPECT_EQ(result, 0);
    // SetField's result may be dropped: a null pointer is accepted here, unlike in StartAction
    // below.
    EXPECT_EQ(linker->SetField(nullptr, nullptr, 0, nullptr, nullptr), S_OK);
    // The empty field type that SetField accepted above is reported only now, at the start of the
    // exchange.
    EXPECT_EQ(linker->StartAction(&result), S_OK);
    EXPECT_EQ(result, -701);  // the empty type word
    BSTR text = nullptr;
    EXPECT_EQ(linker->get_ErrMsg(&text), S_OK);
    EXPECT_EQ(Take(text), L"Undefined VarType[numeric/char](VarType=)");
    EXPECT_EQ(linker->put_HOST(nullptr), S_OK);
    EXPECT_EQ(linker->GetVal(nullptr, &text), S_OK);
    EXPECT_EQ(Take(text), L"");
    EXPECT_EQ(linker->GetRspVal(&text), S_OK);
    EXPECT_EQ(Take(text), L"");

    // The put takes any number, negative and unknown ones included, and the get gives it back
    // unchanged. Setting a code page therefore never fails by itself.
    for (LONG codePage : {0L, -5L, 12345L, 949L}) {
        EXPECT_EQ(linker->put_CodePage(codePage), S_OK);
        LONG back = 0;
        EXPECT_EQ(linker->get_CodePage(&back), S_OK);
        EXPECT_EQ(back, codePage);
    }
    // A negative length is accepted by the put in the same way.
    EXPECT_EQ(linker->put_RspLen(-1), S_OK);
    EXPECT_EQ(linker->ApplyNetworkByteOrder(), S_OK);

    // From here on each call has nowhere to put its answer. The rest of the arguments do not
    // matter: GetVal is given a null name too and still answers for the pointer.
    EXPECT_EQ(linker->StartAction(nullptr), E_POINTER);
    EXPECT_EQ(linker->GetVal(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(linker->get_ErrMsg(nullptr), E_POINTER);
    EXPECT_EQ(linker->get_CodePage(nullptr), E_POINTER);
    EXPECT_EQ(linker->GetRspVal(nullptr), E_POINTER);
    EXPECT_EQ(linker->GetTypeInfoCount(nullptr), E_POINTER);
    EXPECT_EQ(linker->GetTypeInfo(0, 0, nullptr), E_POINTER);
    linker->Release();
}

// A failed connection is an outcome of the exchange and not an error of the call: the HRESULT
// stays S_OK, the result carries -201 and ErrMsg names the host and port that were tried. The
// expected text depends on the address that DeclareExchange sets.
TEST(LinkerObject, UnreachableServerIsSOkWithOpenError) {
    ILinker* linker = Module.NewLinker();
    ASSERT_NE(linker, nullptr);
    DeclareExchange(linker, L"char", 1);
    LONG result = 0;
    EXPECT_EQ(linker->StartAction(&result), S_OK);
    EXPECT_EQ(result, -201);
    BSTR message = nullptr;
    linker->get_ErrMsg(&message);
    EXPECT_EQ(Take(message), L"Socket Open Error(HOST=127.0.0.1, PORT=1)");
    linker->Release();
}

std::wstring FakeRuntimePath() {
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    return std::wstring(system) + L"\\MTxEx.dll";
}

// Outside COM+ Activate fails cleanly; once the runtime library is there it
// is bound at the first Activate that finds it, for the life of the process:
// hence one test, in this order.
TEST(LinkerObject, ActivateFailsOutsideComPlusThenHoldsTheContextUntilDeactivate) {
    // If the file stayed, the first Activate could find it and succeed, and the first half of the
    // test would not show the failure it is for.
    DeleteFileW(FakeRuntimePath().c_str());  // left by an earlier run in the same prefix
    {
        // The first half has its own object, released at the end of the block, so nothing of the
        // failed activation carries over to the second.
        ILinker* linker = Module.NewLinker();
        ASSERT_NE(linker, nullptr);
        IObjectControl* control = nullptr;
        ASSERT_EQ(linker->QueryInterface(IID_IObjectControl, reinterpret_cast<void**>(&control)), S_OK);
        control->Deactivate();  // with no context: nothing to release
        EXPECT_FAILED(control->Activate());
        // CanBePooled returns a BOOL and not an HRESULT, hence the comparison with TRUE.
        EXPECT_EQ(control->CanBePooled(), TRUE);
        LONG codePage = 0;
        // The object must stay usable after an Activate that failed.
        EXPECT_EQ(linker->get_CodePage(&codePage), S_OK);
        control->Release();
        linker->Release();
    }

    // Deactivate leaves a fresh object.
    const std::wstring provider = FakeRuntimePath();
    // The source path is a narrow string, so the narrow copy function is used and the system path
    // is cut down to one byte per character. That keeps the path intact only while it is plain
    // ASCII.
    ASSERT_TRUE(CopyFileA(OSKIVA_FAKE_MTXEX_PATH, std::string(provider.begin(), provider.end()).c_str(), FALSE));
    // Loading the library by the same path gives the instance already in the process or makes the
    // one that later loads share. The counter read through this handle is therefore the one that
    // the module's calls change.
    const HMODULE fake = LoadLibraryW(provider.c_str());
    ASSERT_NE(fake, nullptr);
    // The cast goes through void* because compilers warn about a direct cast between unrelated
    // function pointer types. The function reports how many context references are currently held.
    const auto live = reinterpret_cast<LONG(WINAPI*)()>(reinterpret_cast<void*>(GetProcAddress(fake, "LiveContextReferences")));
    ASSERT_NE(live, nullptr);

    ILinker* linker = Module.NewLinker();
    IObjectControl* control = nullptr;
    ASSERT_EQ(linker->QueryInterface(IID_IObjectControl, reinterpret_cast<void**>(&control)), S_OK);
    ASSERT_EQ(control->Activate(), S_OK);
    // Activate keeps exactly one reference to its context.
    EXPECT_EQ(live(), 1);

    DeclareExchange(linker, L"numeric", 3);
    // Differs from the default on purpose: only then does reading 65001 after Deactivate prove a
    // reset.
    linker->put_CodePage(949);
    LONG result = 0;
    linker->StartAction(&result);  // a layout error leaves its message behind
    ASSERT_EQ(result, -702);
    // Must undo everything a client left in the object: the context reference, the code page, the
    // error message and the declared fields. The checks that follow take them in that order.
    control->Deactivate();
    EXPECT_EQ(live(), 0);

    LONG codePage = 0;
    linker->get_CodePage(&codePage);
    EXPECT_EQ(codePage, 65001);
    BSTR message = nullptr;
    linker->get_ErrMsg(&message);
    EXPECT_EQ(Take(message), L"");
    EXPECT_EQ(linker->StartAction(&result), S_OK);
    // -702 came from the field declared above; another code for the same call shows that the field
    // is no longer looked at.
    EXPECT_EQ(result, -700);  // the first client's field is gone

    // The same object is activated a second time, as happens when a pooled object goes to its next
    // client.
    ASSERT_EQ(control->Activate(), S_OK);
    EXPECT_EQ(live(), 1);
    // Released without a Deactivate, so the context reference is still held when the last
    // interface pointer goes.
    control->Release();
    linker->Release();  // destruction releases the context still held
    EXPECT_EQ(live(), 0);
    FreeLibrary(fake);
}

// Registers the module and reads back each value in the table. The names, paths and identifiers
// are what clients and COM look up, so a changed entry breaks existing callers even if the module
// still works.
TEST(Registration, EntriesAreExactlyTheTable) {
    ASSERT_EQ(Module.Register(), S_OK);
    const std::wstring clsid = L"{47BD4E6B-A11C-4941-B2D8-AB2DF88F9E63}";
    const std::wstring key = ClassKey;
    // One expected value: the key below HKEY_CLASSES_ROOT, the value name (null for the default
    // value) and the text. Entries that hold the module path are compared with Module.Path(), so
    // registration must write the path in the same spelling. The last entry's key ends in win64 or
    // win32 by pointer size: 8 bytes give win64.
    struct Entry {
        std::wstring Key;
        const wchar_t* Name;
        std::wstring Data;
    } const table[] = {
        {L"Oskiva.Linker.1", nullptr, L"Linker Class"},
        {L"Oskiva.Linker.1\\CLSID", nullptr, clsid},
        {L"Oskiva.Linker", nullptr, L"Linker Class"},
        {L"Oskiva.Linker\\CLSID", nullptr, clsid},
        {L"Oskiva.Linker\\CurVer", nullptr, L"Oskiva.Linker.1"},
        {key, nullptr, L"Linker Class"},
        {key + L"\\ProgID", nullptr, L"Oskiva.Linker.1"},
        {key + L"\\VersionIndependentProgID", nullptr, L"Oskiva.Linker"},
        {key + L"\\InprocServer32", nullptr, Module.Path()},
        {key + L"\\InprocServer32", L"ThreadingModel", L"Both"},
        {key + L"\\TypeLib", nullptr, L"{1B9B9F68-F344-4E31-930F-7961C1376798}"},
        {L"TypeLib\\{1B9B9F68-F344-4E31-930F-7961C1376798}\\1.0", nullptr, L"Oskiva 1.0 Type Library"},
        {std::wstring(L"TypeLib\\{1B9B9F68-F344-4E31-930F-7961C1376798}\\1.0\\0\\") +
             (sizeof(void*) == 8 ? L"win64" : L"win32"),
         nullptr, Module.Path()},
    };
    for (const Entry& e : table) {
        // The key is narrowed character by character for the failure message, which is enough
        // because the keys are ASCII.
        EXPECT_EQ(ReadString(e.Key, e.Name), e.Data) << std::string(e.Key.begin(), e.Key.end());
    }
    // This key is a marker without a value in the table, so only its presence is checked.
    EXPECT_TRUE(KeyExists(key + L"\\Programmable"));
    // A 64-bit module registers in the 64-bit view only: 32-bit hosts must
    // not find a class they cannot load.
    if (sizeof(void*) == 8) {
        EXPECT_FALSE(KeyExists(key, KEY_WOW64_32KEY));
    }
}

// Both dual interfaces are registered for the automation marshaller and
// the type library, and go with the rest.
TEST(Registration, BothInterfacesAreRegisteredAndRemoved) {
    ASSERT_EQ(Module.Register(), S_OK);
    const std::pair<const wchar_t*, const wchar_t*> interfaces[] = {
        {L"Interface\\{439828CF-F590-42BE-BA56-F4035E401021}", L"ILinker"},
        {L"Interface\\{A420A508-FBB0-4C90-9102-8171E7B2064A}", L"ILinker2"},
    };
    for (const auto& [key, name] : interfaces) {
        // A string object is needed for appending the subkey names below, which a plain character
        // pointer does not allow.
        const std::wstring k = key;
        // Adds the key to the message of any failure in this round, since the checks are the same
        // for both interfaces.
        SCOPED_TRACE(std::string(k.begin(), k.end()));
        EXPECT_EQ(ReadString(k), name);
        // The identifier of the automation marshaller that Windows provides. It builds its proxies
        // from a type library, which it finds through the TypeLib subkey and its Version value, so
        // all three entries have to be right for calls between apartments or processes.
        EXPECT_EQ(ReadString(k + L"\\ProxyStubClsid32"), L"{00020424-0000-0000-C000-000000000046}");
        EXPECT_EQ(ReadString(k + L"\\TypeLib"), L"{1B9B9F68-F344-4E31-930F-7961C1376798}");
        EXPECT_EQ(ReadString(k + L"\\TypeLib", L"Version"), L"1.0");
    }
    EXPECT_EQ(Module.Unregister(), S_OK);
    for (const auto& [key, name] : interfaces) EXPECT_FALSE(KeyExists(key)) << name;
}

// Registration must start from an empty class key, so leftovers of another installation do not
// survive it. The foreign keys sit at two depths, one directly below the class key and one below a
// subkey that registration itself writes; the second would survive if only unknown direct children
// were removed.
TEST(Registration, RegisteringAgainRemovesForeignSubkeys) {
    ASSERT_EQ(Module.Register(), S_OK);
    CreateKey(std::wstring(ClassKey) + L"\\Foreign");
    CreateKey(std::wstring(ClassKey) + L"\\Programmable\\Foreign");
    ASSERT_EQ(Module.Register(), S_OK);
    EXPECT_FALSE(KeyExists(std::wstring(ClassKey) + L"\\Foreign"));
    EXPECT_FALSE(KeyExists(std::wstring(ClassKey) + L"\\Programmable\\Foreign"));
    // The key whose child was removed must itself be there again.
    EXPECT_TRUE(KeyExists(std::wstring(ClassKey) + L"\\Programmable"));
}

// Removal has to take the module's own keys with everything below them and stop there. A second
// Unregister with nothing left must succeed as well, so the call can be repeated without harm.
TEST(Registration, UnregisteringLeavesOnlyClsid) {
    ASSERT_EQ(Module.Register(), S_OK);
    EXPECT_EQ(Module.Unregister(), S_OK);
    // These are the top keys of what registration writes for the class, its ProgIDs and the
    // library; a missing parent implies that the subkeys are gone too.
    for (const std::wstring& key : {std::wstring(L"Oskiva.Linker.1"), std::wstring(L"Oskiva.Linker"), std::wstring(ClassKey),
                                    std::wstring(L"TypeLib\\{1B9B9F68-F344-4E31-930F-7961C1376798}")}) {
        EXPECT_FALSE(KeyExists(key)) << std::string(key.begin(), key.end());
    }
    // CLSID is shared by every COM class on the machine, so the deletion must never climb to it.
    EXPECT_TRUE(KeyExists(L"CLSID"));
    EXPECT_EQ(Module.Unregister(), S_OK);  // never registered now: still S_OK
}

// The registry views of 64-bit Windows keep CLSID apart but share the
// ProgIDs: unregistering one bitness keeps them while the other's class is
// registered, and removes them once it is not.
TEST(Registration, UnregisteringKeepsSharedProgIdsWhileTheOtherBitnessIsRegistered) {
    if (sizeof(void*) != 8) GTEST_SKIP() << "a 32-bit prefix has one registry view";
    const std::wstring otherClass = std::wstring(ClassKey) + L"\\InprocServer32";
    const std::wstring progIds[] = {L"Oskiva.Linker.1\\CLSID", L"Oskiva.Linker\\CLSID", L"Oskiva.Linker\\CurVer"};
    ASSERT_EQ(Module.Register(), S_OK);
    // The key alone stands for the other module's registration; no value is written to it.
    // CreateKey also makes the class key above it in the 32-bit view.
    CreateKey(otherClass, KEY_WOW64_32KEY);  // as the 32-bit module leaves it

    EXPECT_EQ(Module.Unregister(), S_OK);
    // Looks into the 64-bit view, where the class must be gone although its counterpart in the
    // 32-bit view is still there.
    EXPECT_FALSE(KeyExists(ClassKey));
    for (const std::wstring& key : progIds) EXPECT_TRUE(KeyExists(key)) << std::string(key.begin(), key.end());

    // RegDeleteKeyExW refuses a key that has subkeys, so the child goes first and the class key
    // after it. This function is used because it takes a view flag.
    EXPECT_EQ(RegDeleteKeyExW(HKEY_CLASSES_ROOT, otherClass.c_str(), KEY_WOW64_32KEY, 0), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyExW(HKEY_CLASSES_ROOT, ClassKey, KEY_WOW64_32KEY, 0), ERROR_SUCCESS);
    // The 64-bit class was already removed by the first call, yet this one must still notice that
    // the other class has gone and delete the ProgIDs.
    EXPECT_EQ(Module.Unregister(), S_OK);
    for (const std::wstring& key : {std::wstring(L"Oskiva.Linker.1"), std::wstring(L"Oskiva.Linker")}) {
        EXPECT_FALSE(KeyExists(key)) << std::string(key.begin(), key.end());
    }
}

// An apostrophe is legal in a Windows path but delimits strings in registrar scripts of the ATL
// kind, where a path inserted as it is would end after "Bob". The registered path must come back
// whole, neither cut nor with the quote doubled.
TEST(Registration, ModulePathWithAQuoteIsWrittenUnchanged) {
    const wchar_t folder[] = L"C:\\Bob's files";
    // The result is not needed: a folder left by an earlier run will do, and if there is no folder
    // the copy below fails its assertion.
    CreateDirectoryW(folder, nullptr);
    const std::wstring copy = std::wstring(folder) + L"\\Oskiva.DLL";
    const std::wstring source = Module.Path();
    ASSERT_TRUE(CopyFileW(source.c_str(), copy.c_str(), FALSE));
    {
        const HMODULE other = LoadLibraryW(copy.c_str());
        ASSERT_NE(other, nullptr);
        const auto registerServer = reinterpret_cast<HRESULT(WINAPI*)()>(reinterpret_cast<void*>(GetProcAddress(other, "DllRegisterServer")));
        const auto unregisterServer = reinterpret_cast<HRESULT(WINAPI*)()>(reinterpret_cast<void*>(GetProcAddress(other, "DllUnregisterServer")));
        ASSERT_EQ(registerServer(), S_OK);
        // Registration has to write the path of the copy whose code is running, not that of the
        // module loaded first.
        EXPECT_EQ(ReadString(std::wstring(ClassKey) + L"\\InprocServer32"), copy);
        // Called while the copy is still loaded. The entries it removes are the same ones the
        // first module uses, so afterwards the class is unregistered and later tests that need it
        // must register again.
        unregisterServer();
        FreeLibrary(other);
    }
    // Possible only after FreeLibrary, and the folder can go only once it is empty.
    DeleteFileW(copy.c_str());
    RemoveDirectoryW(folder);
}

// The type library as widl built it, checked against the interface's contract.
TEST(TypeLibrary, DescribesILinkerExactly) {
    ITypeLib* library = nullptr;
    // REGKIND_NONE loads the library from the DLL's resources without registering it, so the test
    // neither needs registry entries nor leaves any.
    ASSERT_EQ(LoadTypeLibEx(Module.Path().c_str(), REGKIND_NONE, &library), S_OK);
    TLIBATTR* libraryAttributes = nullptr;
    ASSERT_EQ(library->GetLibAttr(&libraryAttributes), S_OK);
    EXPECT_EQ(libraryAttributes->wMajorVerNum, 1);
    EXPECT_EQ(libraryAttributes->wMinorVerNum, 0);
    EXPECT_EQ(libraryAttributes->lcid, 0u);
    // The system kind of the module's own bitness: it decides where the
    // library registers (win32 or win64) and which pointer size its
    // function offsets assume.
    EXPECT_EQ(libraryAttributes->syskind, sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32);
    library->ReleaseTLibAttr(libraryAttributes);
    BSTR name = nullptr, help = nullptr;
    // Index -1 asks for the documentation of the library itself and not of one of its types.
    ASSERT_EQ(library->GetDocumentation(-1, &name, &help, nullptr, nullptr), S_OK);
    EXPECT_EQ(Take(name), L"OSKIVALib");
    EXPECT_EQ(Take(help), L"Oskiva 1.0 Type Library");

    ITypeInfo* coclass = nullptr;
    ASSERT_EQ(library->GetTypeInfoOfGuid(CLSID_Linker, &coclass), S_OK);
    TYPEATTR* classAttributes = nullptr;
    coclass->GetTypeAttr(&classAttributes);
    EXPECT_EQ(classAttributes->typekind, TKIND_COCLASS);
    // The class lists a single interface; index 0 below therefore stands for it, and the flag read
    // there must mark it as the default.
    EXPECT_EQ(classAttributes->cImplTypes, 1);
    EXPECT_TRUE(classAttributes->wTypeFlags & TYPEFLAG_FCANCREATE);
    coclass->ReleaseTypeAttr(classAttributes);
    INT implFlags = 0;
    coclass->GetImplTypeFlags(0, &implFlags);
    EXPECT_TRUE(implFlags & IMPLTYPEFLAG_FDEFAULT);
    coclass->GetDocumentation(MEMBERID_NIL, nullptr, &help, nullptr, nullptr);
    EXPECT_EQ(Take(help), L"Linker Class");
    coclass->Release();

    ITypeInfo* dispatchInfo = nullptr;
    // For a dual interface the lookup by identifier gives the dispatch half, which is why the kind
    // is TKIND_DISPATCH and not TKIND_INTERFACE.
    ASSERT_EQ(library->GetTypeInfoOfGuid(IID_ILinker, &dispatchInfo), S_OK);
    TYPEATTR* attributes = nullptr;
    dispatchInfo->GetTypeAttr(&attributes);
    EXPECT_EQ(attributes->typekind, TKIND_DISPATCH);
    EXPECT_TRUE(attributes->wTypeFlags & TYPEFLAG_FDUAL);
    dispatchInfo->ReleaseTypeAttr(attributes);
    dispatchInfo->GetDocumentation(MEMBERID_NIL, nullptr, &help, nullptr, nullptr);
    EXPECT_EQ(Take(help), L"ILinker Interface");

    // The function table: the vtable half of the dual interface.
    HREFTYPE vtableRef = 0;
    // Index -1 is how a dual interface's description leads to its other half. The vtable half is
    // needed because it has the true table offsets and HRESULT return types, where the dispatch
    // half shows the call as a script sees it.
    ASSERT_EQ(dispatchInfo->GetRefTypeOfImplType(-1, &vtableRef), S_OK);
    ITypeInfo* info = nullptr;
    ASSERT_EQ(dispatchInfo->GetRefTypeInfo(vtableRef, &info), S_OK);
    dispatchInfo->Release();
    info->GetTypeAttr(&attributes);
    EXPECT_EQ(attributes->typekind, TKIND_INTERFACE);
    // Masked to three flags, all of which must be set; others are left out of the comparison.
    EXPECT_EQ(attributes->wTypeFlags & (TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE),
              TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE);
    // Fatal, because the loop below uses indexes 0 to 9 on both the type description and the
    // table.
    ASSERT_EQ(attributes->cFuncs, 10);
    info->ReleaseTypeAttr(attributes);

    constexpr USHORT In = PARAMFLAG_FIN, OutRetval = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;
    struct Parameter {
        const wchar_t* Name;  // null: unnamed
        VARTYPE Type;         // VT_PTR means pointer to PointsTo
        VARTYPE PointsTo;
        USHORT Flags;
    };
    // One row for each table entry, in table order: the position of a row is also the function's
    // index. Moving or inserting a row therefore changes the offset that is expected, and in the
    // interface itself it would break clients compiled against the old table.
    struct Function {
        const wchar_t* Name;
        MEMBERID Id;
        INVOKEKIND Kind;
        std::vector<Parameter> Parameters;
        const wchar_t* Help;
    } const functions[] = {
        {L"SetField", 1, INVOKE_FUNC,
         {{L"bstrVarName", VT_BSTR, 0, In}, {L"bstrVarType", VT_BSTR, 0, In}, {L"lngVarLen", VT_I4, 0, In},
          {L"bstrVarValue", VT_BSTR, 0, In}, {L"pVal", VT_PTR, VT_I4, OutRetval}},
         L"method SetField"},
        {L"ApplyNetworkByteOrder", 2, INVOKE_FUNC, {}, L"method ApplyNetworkByteOrder"},
        {L"StartAction", 3, INVOKE_FUNC, {{L"pVal", VT_PTR, VT_I4, OutRetval}}, L"method StartAction"},
        {L"GetVal", 4, INVOKE_FUNC, {{L"bstrName", VT_BSTR, 0, In}, {L"pbstrValue", VT_PTR, VT_BSTR, OutRetval}}, L"method GetVal"},
        {L"HOST", 5, INVOKE_PROPERTYPUT, {{nullptr, VT_BSTR, 0, In}}, L"property HOST"},
        {L"ErrMsg", 6, INVOKE_PROPERTYGET, {{L"pVal", VT_PTR, VT_BSTR, OutRetval}}, L"property ErrMsg"},
        {L"CodePage", 7, INVOKE_PROPERTYGET, {{L"pVal", VT_PTR, VT_I4, OutRetval}}, L"property CodePage"},
        {L"CodePage", 7, INVOKE_PROPERTYPUT, {{nullptr, VT_I4, 0, In}}, L"property CodePage"},
        {L"RspLen", 8, INVOKE_PROPERTYPUT, {{nullptr, VT_I4, 0, In}}, L"property RspLen"},
        {L"GetRspVal", 9, INVOKE_FUNC, {{L"pbstrValue", VT_PTR, VT_BSTR, OutRetval}}, L"method GetRspVal"},
    };
    for (UINT i = 0; i < 10; ++i) {
        const Function& expected = functions[i];
        SCOPED_TRACE(std::string(expected.Name, expected.Name + wcslen(expected.Name)));
        FUNCDESC* function = nullptr;
        ASSERT_EQ(info->GetFuncDesc(i, &function), S_OK);
        EXPECT_EQ(function->memid, expected.Id);
        EXPECT_EQ(function->invkind, expected.Kind);
        EXPECT_EQ(function->funckind, FUNC_PUREVIRTUAL);
        // IUnknown's three methods and IDispatch's four take slots 0 to 6, so the first own
        // function is in slot 7. On x64 that is (7 + 0) * 8 = 56 bytes and on x86 28, and
        // GetRspVal at index 9 has slot 16.
        EXPECT_EQ(function->oVft, static_cast<SHORT>((7 + i) * sizeof(void*)));
        EXPECT_EQ(function->wFuncFlags, 0);
        // In the vtable half every function returns an HRESULT, and its real answer is the last
        // parameter, marked as out and retval.
        EXPECT_EQ(function->elemdescFunc.tdesc.vt, VT_HRESULT);
        // Fatal, since the loop below reads the expected parameters by the same index.
        ASSERT_EQ(function->cParams, static_cast<SHORT>(expected.Parameters.size()));

        for (SHORT p = 0; p < function->cParams; ++p) {
            const Parameter& parameter = expected.Parameters[static_cast<size_t>(p)];
            const ELEMDESC& element = function->lprgelemdescParam[p];
            EXPECT_EQ(element.tdesc.vt, parameter.Type);
            // lptdesc shares its storage with other members and is valid as a type pointer only
            // for VT_PTR.
            if (parameter.Type == VT_PTR) {
                EXPECT_EQ(element.tdesc.lptdesc->vt, parameter.PointsTo);
            }
            EXPECT_EQ(element.paramdesc.wParamFlags, parameter.Flags);
        }
        // Looked up by identifier, which a property's get and put share; both CodePage rows
        // therefore expect the same help text.
        info->GetDocumentation(function->memid, nullptr, &help, nullptr, nullptr);
        EXPECT_EQ(Take(help), expected.Help);
        info->ReleaseFuncDesc(function);
    }

    // Parameter names, read by dispatch identifier: the CodePage put shares
    // its identifier with the get, whose names are the ones reported.
    for (const Function& expected : functions) {
        if (expected.Id == 7 && expected.Kind == INVOKE_PROPERTYPUT) continue;
        FUNCDESC* function = nullptr;
        UINT index = 0;
        ITypeInfo2* info2 = nullptr;
        ASSERT_EQ(info->QueryInterface(IID_ITypeInfo2, reinterpret_cast<void**>(&info2)), S_OK);
        // ITypeInfo2 is queried because ITypeInfo offers no way from an identifier to a function
        // index. The kind is part of the question, since identifier 7 alone would fit both the get
        // and the put.
        ASSERT_EQ(info2->GetFuncIndexOfMemId(expected.Id, expected.Kind, &index), S_OK);
        info2->Release();
        info->GetFuncDesc(index, &function);
        // Room for the function name and seven parameters; the longest row, SetField, needs 1 + 5
        // = 6.
        BSTR names[8] = {};
        UINT nameCount = 0;
        ASSERT_EQ(info->GetNames(function->memid, names, 8, &nameCount), S_OK);
        std::vector<std::wstring> got;
        for (UINT n = 0; n < nameCount; ++n) got.push_back(Take(names[n]));
        std::vector<std::wstring> want = {expected.Name};
        for (const Parameter& parameter : expected.Parameters) {
            // An unnamed put parameter is not reported by GetNames, so HOST is expected to give a
            // list of just its own name.
            if (parameter.Name != nullptr) want.push_back(parameter.Name);
        }
        EXPECT_EQ(got, want) << std::string(expected.Name, expected.Name + wcslen(expected.Name));
        info->ReleaseFuncDesc(function);
    }
    info->Release();
    library->Release();
}

// One function of a type description as a line of text: name, dispatch
// id, kind, table slot, parameters (type, direction, name) and help string.
std::wstring Describe(ITypeInfo* info, UINT index) {
    FUNCDESC* function = nullptr;
    // A failure becomes a line of text too, so it shows up in the comparison of lists instead of
    // ending the test.
    if (FAILED(info->GetFuncDesc(index, &function))) return L"<no function>";
    BSTR names[8] = {};
    UINT count = 0;
    // Gives the names that belong to the identifier and not to this index: the function name
    // first, then the parameter names. The count can differ from 1 + cParams, which is handled
    // below.
    info->GetNames(function->memid, names, 8, &count);
    BSTR help = nullptr;
    info->GetDocumentation(function->memid, nullptr, &help, nullptr, nullptr);
    // Turns a type into a word and follows one level of pointer, so VT_PTR to VT_I4 reads "long*".
    // A type outside the list comes out as its number, which makes an unexpected one visible in
    // the text.
    const auto type = [](const TYPEDESC& t) -> std::wstring {
        const auto word = [](VARTYPE vt) -> std::wstring {
            switch (vt) {
            case VT_BSTR: return L"BSTR";
            case VT_I4: return L"long";
            case VT_BOOL: return L"VARIANT_BOOL";
            case VT_HRESULT: return L"HRESULT";
            default: return L"vt" + std::to_wstring(vt);
            }
        };
        return t.vt == VT_PTR ? word(t.lptdesc->vt) + L"*" : word(t.vt);
    };
    const wchar_t* kind = function->invkind == INVOKE_FUNC          ? L"method"
                          : function->invkind == INVOKE_PROPERTYGET ? L"propget"
                          : function->invkind == INVOKE_PROPERTYPUT ? L"propput"
                                                                    : L"other";
    // Dividing the offset by the pointer size gives the same text for both bitnesses: 136 / 8 and
    // 68 / 4 are both slot 17. The cast keeps the division signed like the offset.
    std::wstring line = Take(names[0]) + L" id " + std::to_wstring(function->memid) + L" " + kind + L" slot " +
                        std::to_wstring(function->oVft / static_cast<SHORT>(sizeof(void*))) + L" (";
    for (SHORT p = 0; p < function->cParams; ++p) {
        const ELEMDESC& element = function->lprgelemdescParam[p];
        const USHORT flags = element.paramdesc.wParamFlags;
        if (p > 0) line += L", ";
        // The two usual combinations of flags get words and anything else is printed as a number,
        // so an extra flag such as optional cannot pass unnoticed.
        line += type(element.tdesc) +
                (flags == PARAMFLAG_FIN                        ? L" in"
                 : flags == (PARAMFLAG_FOUT | PARAMFLAG_FRETVAL) ? L" out retval"
                                                                 : L" flags " + std::to_wstring(flags));
        // Index 0 is the function's own name, so parameter p has name p + 1. A parameter without a
        // reported name is described by type and direction only.
        if (static_cast<UINT>(p + 1) < count) line += L" " + Take(names[p + 1]);
    }
    // Names beyond the parameters were not passed to Take and have to be freed here.
    for (UINT n = static_cast<UINT>(function->cParams) + 1; n < count; ++n) SysFreeString(names[n]);
    line += L") returns " + type(function->elemdescFunc.tdesc) + L" " +
            (function->funckind == FUNC_PUREVIRTUAL ? L"virtual" : L"not virtual") +
            (function->wFuncFlags == 0 ? L"" : L" flags " + std::to_wstring(function->wFuncFlags)) + L" \"" + Take(help) +
            L"\"";
    info->ReleaseFuncDesc(function);
    return line;
}

// ILinker2 in the type library: derived from ILinker, its own members behind
// ILinker's in the table, and the class's default interface.
TEST(TypeLibrary, DescribesILinker2AsTheDefaultInterface) {
    ITypeLib* library = nullptr;
    ASSERT_EQ(LoadTypeLibEx(Module.Path().c_str(), REGKIND_NONE, &library), S_OK);
    ITypeInfo* coclass = nullptr;
    ASSERT_EQ(library->GetTypeInfoOfGuid(CLSID_Linker, &coclass), S_OK);
    HREFTYPE defaultRef = 0;
    // Index 0 is the class's single interface, whose default flag is checked in the test before
    // this one.
    ASSERT_EQ(coclass->GetRefTypeOfImplType(0, &defaultRef), S_OK);
    ITypeInfo* defaultInfo = nullptr;
    ASSERT_EQ(coclass->GetRefTypeInfo(defaultRef, &defaultInfo), S_OK);
    TYPEATTR* attributes = nullptr;
    defaultInfo->GetTypeAttr(&attributes);
    EXPECT_TRUE(IsEqualGUID(attributes->guid, IID_ILinker2));
    EXPECT_EQ(attributes->typekind, TKIND_DISPATCH);
    EXPECT_TRUE(attributes->wTypeFlags & TYPEFLAG_FDUAL);
    defaultInfo->ReleaseTypeAttr(attributes);
    BSTR help = nullptr;
    defaultInfo->GetDocumentation(MEMBERID_NIL, nullptr, &help, nullptr, nullptr);
    EXPECT_EQ(Take(help), L"ILinker2 Interface");
    coclass->Release();

    HREFTYPE vtableRef = 0;
    // As for ILinker, index -1 leads from the dispatch half to the vtable half, where the
    // inheritance and the slots can be read.
    ASSERT_EQ(defaultInfo->GetRefTypeOfImplType(-1, &vtableRef), S_OK);
    ITypeInfo* info = nullptr;
    ASSERT_EQ(defaultInfo->GetRefTypeInfo(vtableRef, &info), S_OK);
    defaultInfo->Release();
    info->GetTypeAttr(&attributes);
    EXPECT_EQ(attributes->typekind, TKIND_INTERFACE);
    EXPECT_EQ(attributes->wTypeFlags & (TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE),
              TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE);
    EXPECT_EQ(attributes->cImplTypes, 1);
    // Counts the interface's own functions without the inherited ones, so index 0 is the first
    // function behind ILinker's table.
    const UINT functions = attributes->cFuncs;
    info->ReleaseTypeAttr(attributes);
    HREFTYPE baseRef = 0;
    ITypeInfo* base = nullptr;
    // In the vtable half, index 0 of the implemented types is the base interface. It must be
    // ILinker itself: that is what lets an ILinker2 pointer serve as an ILinker pointer.
    ASSERT_EQ(info->GetRefTypeOfImplType(0, &baseRef), S_OK);
    ASSERT_EQ(info->GetRefTypeInfo(baseRef, &base), S_OK);
    base->GetTypeAttr(&attributes);
    EXPECT_TRUE(IsEqualGUID(attributes->guid, IID_ILinker));
    base->ReleaseTypeAttr(attributes);
    base->Release();

    // ILinker's ten functions take the slots 7 to 16. A put reports the
    // names of the get that shares its dispatch identifier.
    const std::vector<std::wstring> expected = {
        L"SetReplyField id 10 method slot 17 (BSTR in Name, BSTR in Type, long in Width, long* out retval pVal) returns HRESULT virtual \"method SetReplyField\"",
        L"ClearFields id 11 method slot 18 () returns HRESULT virtual \"method ClearFields\"",
        L"Framing id 12 propget slot 19 (BSTR* out retval pVal) returns HRESULT virtual \"property Framing\"",
        L"Framing id 12 propput slot 20 (BSTR in pVal) returns HRESULT virtual \"property Framing\"",
        L"FramingCountsPrefix id 13 propget slot 21 (VARIANT_BOOL* out retval pVal) returns HRESULT virtual \"property FramingCountsPrefix\"",
        L"FramingCountsPrefix id 13 propput slot 22 (VARIANT_BOOL in pVal) returns HRESULT virtual \"property FramingCountsPrefix\"",
        L"ReplyLength id 14 propget slot 23 (long* out retval pVal) returns HRESULT virtual \"property ReplyLength\"",
        L"GetRspHex id 15 method slot 24 (BSTR* out retval pbstrValue) returns HRESULT virtual \"method GetRspHex\"",
        L"GetValHex id 16 method slot 25 (BSTR in Name, BSTR* out retval pbstrValue) returns HRESULT virtual \"method GetValHex\"",
        L"ConnectTimeout id 20 propget slot 26 (long* out retval pVal) returns HRESULT virtual \"property ConnectTimeout\"",
        L"ConnectTimeout id 20 propput slot 27 (long in pVal) returns HRESULT virtual \"property ConnectTimeout\"",
        L"ReceiveTimeout id 21 propget slot 28 (long* out retval pVal) returns HRESULT virtual \"property ReceiveTimeout\"",
        L"ReceiveTimeout id 21 propput slot 29 (long in pVal) returns HRESULT virtual \"property ReceiveTimeout\"",
        L"Tls id 22 propget slot 30 (VARIANT_BOOL* out retval pVal) returns HRESULT virtual \"property Tls\"",
        L"Tls id 22 propput slot 31 (VARIANT_BOOL in pVal) returns HRESULT virtual \"property Tls\"",
        L"TlsServerName id 23 propget slot 32 (BSTR* out retval pVal) returns HRESULT virtual \"property TlsServerName\"",
        L"TlsServerName id 23 propput slot 33 (BSTR in pVal) returns HRESULT virtual \"property TlsServerName\"",
        L"TlsCertificateHash id 24 propget slot 34 (BSTR* out retval pVal) returns HRESULT virtual \"property TlsCertificateHash\"",
        L"TlsCertificateHash id 24 propput slot 35 (BSTR in pVal) returns HRESULT virtual \"property TlsCertificateHash\"",
        L"FailOver id 25 propget slot 36 (VARIANT_BOOL* out retval pVal) returns HRESULT virtual \"property FailOver\"",
        L"FailOver id 25 propput slot 37 (VARIANT_BOOL in pVal) returns HRESULT virtual \"property FailOver\"",
        L"ConnectedHost id 26 propget slot 38 (BSTR* out retval pVal) returns HRESULT virtual \"property ConnectedHost\"",
    };
    std::vector<std::wstring> got;
    for (UINT i = 0; i < functions; ++i) got.push_back(Describe(info, i));
    // Compares the whole list at once, so a missing, added or moved function fails here as well as
    // a changed one. The 22 lines cover slots 17 to 38 without a gap; a new member belongs behind
    // the last one, because compiled clients call by slot.
    EXPECT_EQ(got, expected);
    info->Release();
    library->Release();
}

// Late binding reaches every member of both interfaces by name, through the
// registered type library, and calls the new ones.
TEST(TypeLibrary, LateBindingFindsEveryMemberByName) {
    ASSERT_EQ(Module.Register(), S_OK);
    ILinker* linker = Module.NewLinker();
    ASSERT_NE(linker, nullptr);
    IDispatch* dispatch = nullptr;
    ASSERT_EQ(linker->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
    // Some names are written in another case on purpose, such as "framing" and "GETVALHEX":
    // automation names are not case-sensitive. A property appears once, since its get and put
    // share one identifier.
    const std::pair<const wchar_t*, DISPID> members[] = {
        {L"SetField", 1}, {L"ApplyNetworkByteOrder", 2}, {L"StartAction", 3}, {L"GetVal", 4}, {L"HOST", 5},
        {L"ErrMsg", 6}, {L"CodePage", 7}, {L"RspLen", 8}, {L"GetRspVal", 9}, {L"SetReplyField", 10},
        {L"ClearFields", 11}, {L"framing", 12}, {L"FramingCountsPrefix", 13}, {L"ReplyLength", 14},
        {L"GetRspHex", 15}, {L"GETVALHEX", 16}, {L"ConnectTimeout", 20}, {L"receivetimeout", 21}, {L"Tls", 22},
        {L"TlsServerName", 23}, {L"TlsCertificateHash", 24}, {L"FailOver", 25}, {L"ConnectedHost", 26},
    };
    for (const auto& [name, id] : members) {
        std::wstring text = name;
        // GetIDsOfNames takes pointers to writable characters, hence the copy in text.
        LPOLESTR names[] = {&text[0]};
        DISPID got = 0;
        EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &got), S_OK) << text;
        EXPECT_EQ(got, id) << text;
    }

    // Calls one member by identifier with at most one argument; a null argument means none, and a
    // null result means that no answer is wanted.
    const auto invoke = [&](DISPID id, WORD flags, VARIANT* argument, VARIANT* result) {
        // A property put must name its value with this special identifier, otherwise Invoke
        // rejects the call. The variable has to live until Invoke returns because params only
        // points to it.
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS params = {argument, nullptr, argument != nullptr ? 1u : 0u, 0};
        if (flags == DISPATCH_PROPERTYPUT) {
            params.rgdispidNamedArgs = &named;
            params.cNamedArgs = 1;
        }
        return dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, nullptr, nullptr);
    };
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocString(L"ascii4");
    EXPECT_EQ(invoke(12, DISPATCH_PROPERTYPUT, &value, nullptr), S_OK);
    // The caller keeps ownership of the arguments, so the string is freed here after the call.
    VariantClear(&value);
    value.vt = VT_I4;  // converted to a Boolean by the automation layer
    value.lVal = 1;
    // The number 1 arrives as VARIANT_TRUE, which is -1 in automation; the get below is therefore
    // compared with that constant and not with 1.
    EXPECT_EQ(invoke(13, DISPATCH_PROPERTYPUT, &value, nullptr), S_OK);
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(invoke(12, DISPATCH_PROPERTYGET, nullptr, &result), S_OK);
    EXPECT_EQ(result.vt, VT_BSTR);
    EXPECT_EQ(Take(result.bstrVal), L"ascii4");
    // VariantInit only resets the type and frees nothing, so it is right after the string has been
    // handed to Take.
    VariantInit(&result);
    EXPECT_EQ(invoke(13, DISPATCH_PROPERTYGET, nullptr, &result), S_OK);
    EXPECT_EQ(result.vt, VT_BOOL);
    EXPECT_EQ(result.boolVal, VARIANT_TRUE);
    // The Boolean in result owns no memory, so the variant can be used again without being
    // cleared.
    EXPECT_EQ(invoke(14, DISPATCH_PROPERTYGET, nullptr, &result), S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    // No exchange has run on this object, so there is no reply to measure.
    EXPECT_EQ(result.lVal, 0);
    EXPECT_EQ(invoke(15, DISPATCH_METHOD, nullptr, &result), S_OK);
    EXPECT_EQ(result.vt, VT_BSTR);
    EXPECT_EQ(Take(result.bstrVal), L"");
    VariantInit(&result);
    // ClearFields has no return value, so no result variant is passed.
    EXPECT_EQ(invoke(11, DISPATCH_METHOD, nullptr, nullptr), S_OK);
    // ReplyLength has no put.
    value.vt = VT_I4;
    value.lVal = 5;
    // The name and identifier exist, but the library lists only a get for them, so the automation
    // layer has nothing to call.
    EXPECT_FAILED(invoke(14, DISPATCH_PROPERTYPUT, &value, nullptr));
    dispatch->Release();
    linker->Release();
}

// Looks for the resources under the Korean language explicitly, then reads the version block in
// the way Windows does. The block's strings are stored under another language, which is why its
// keys do not follow the Korean identifier used for the search.
TEST(Resources, KoreanResourcesAndTheVersionBlock) {
    const WORD korean = MAKELANGID(LANG_KOREAN, SUBLANG_KOREAN);
    EXPECT_NE(FindResourceExW(Module.Handle, L"REGISTRY", MAKEINTRESOURCEW(101), korean), nullptr);
    EXPECT_NE(FindResourceExW(Module.Handle, L"TYPELIB", MAKEINTRESOURCEW(1), korean), nullptr);
    EXPECT_NE(FindResourceExW(Module.Handle, MAKEINTRESOURCEW(16) /* RT_VERSION */, MAKEINTRESOURCEW(1), korean), nullptr);
    // String tables are stored in blocks of 16 and found by block number: string 100 is in block
    // 100 / 16 + 1 = 7, which holds the identifiers 96 to 111.
    EXPECT_NE(FindResourceExW(Module.Handle, MAKEINTRESOURCEW(6) /* RT_STRING */, MAKEINTRESOURCEW(100 / 16 + 1), korean), nullptr);
    wchar_t projectName[32] = {};
    LoadStringW(Module.Handle, 100, projectName, 32);
    EXPECT_STREQ(projectName, L"Oskiva");

    const std::wstring path = Module.Path();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    // Fatal, because a size of 0 means that there is no version block to read.
    ASSERT_GT(size, 0u);
    std::vector<BYTE> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The queries return pointers into block and copy nothing, so the vector must stay alive and
    // unchanged while they are used.
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00000001u);
    EXPECT_EQ(fixed->dwFileFlagsMask, 0x3Fu);
    EXPECT_EQ(fixed->dwFileFlags, 0u);
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS__WINDOWS32));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
    DWORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
    // The low word is the language 0x0409 and the high word the code page 0x04B0. The string
    // table's key writes the language first, which gives the 040904B0 in the queries below.
    EXPECT_EQ(*translation, 0x04B00409u);

    // What Explorer's Details tab shows: the product, what this file is, and
    // the version as Windows writes it.
#ifdef _WIN64
    const wchar_t* const description = L"Oskiva.Linker, fixed-layout TCP exchanges for COM automation (x64)";
#else
    const wchar_t* const description = L"Oskiva.Linker, fixed-layout TCP exchanges for COM automation (x86)";
#endif
    const std::pair<const wchar_t*, const wchar_t*> strings[] = {
        {L"CompanyName", L"The Oskiva developers"},
        {L"FileDescription", description},
        {L"FileVersion", L"1.0.0.1"},
        {L"InternalName", L"Oskiva"},
        {L"OriginalFilename", L"Oskiva.DLL"},
        {L"ProductName", L"Oskiva"},
        {L"ProductVersion", L"1.0.0.1"},
        {L"OLESelfRegister", L""},
    };
    for (const auto& entry : strings) {
        const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + entry.first;
        wchar_t* value = nullptr;
        ASSERT_TRUE(VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length))
            << std::string(query.begin(), query.end());
        EXPECT_STREQ(value, entry.second);
    }
    wchar_t* legal = nullptr;
    // Only the presence of this entry is checked, not its text.
    EXPECT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\040904B0\\LegalCopyright", reinterpret_cast<void**>(&legal), &length));
}

// The embedded type library is the one this build generated from the IDL,
// not a copy found elsewhere on the resource compiler's search path.
TEST(Resources, TypeLibraryIsTheGeneratedOne) {
    const HRSRC resource = FindResourceW(Module.Handle, MAKEINTRESOURCEW(1), L"TYPELIB");
    ASSERT_NE(resource, nullptr);
    // The pointer leads into the loaded image and needs no freeing. Resource data has no
    // terminator, so the string below takes its length from SizeofResource.
    const auto* embedded = static_cast<const char*>(LockResource(LoadResource(Module.Handle, resource)));
    ASSERT_NE(embedded, nullptr);
    const std::string resourceBytes(embedded, SizeofResource(Module.Handle, resource));

    const HANDLE file = CreateFileA(OSKIVA_TYPE_LIBRARY_PATH, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << OSKIVA_TYPE_LIBRARY_PATH;
    // Sized to the file first, so ReadFile can write straight into the string's storage.
    std::string generated(GetFileSize(file, nullptr), '\0');
    DWORD read = 0;
    const BOOL readAll = ReadFile(file, &generated[0], static_cast<DWORD>(generated.size()), &read, nullptr);
    CloseHandle(file);
    // A short read also returns success, so the byte count is compared as well.
    ASSERT_TRUE(readAll && read == generated.size());
    // The comparison is made inside EXPECT_TRUE so that a failure prints the two sizes and not two
    // binary strings.
    EXPECT_TRUE(resourceBytes == generated) << resourceBytes.size() << " bytes embedded, " << generated.size() << " generated";
}

// Callers may bind to an export by number as well as by name, so both must lead to the same
// address. The names stand in the order of their ordinals: ordinal 1 is names[0].
TEST(Module, ExportsByNameAndOrdinal) {
    const char* const names[] = {"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer", "DllUnregisterServer"};
    for (WORD ordinal = 1; ordinal <= 4; ++ordinal) {
        const FARPROC byName = GetProcAddress(Module.Handle, names[ordinal - 1]);
        EXPECT_NE(byName, nullptr) << names[ordinal - 1];
        EXPECT_EQ(GetProcAddress(Module.Handle, MAKEINTRESOURCEA(ordinal)), byName) << names[ordinal - 1];
    }
    // Ordinal 5 must be free, which catches an export added behind the four.
    EXPECT_EQ(GetProcAddress(Module.Handle, MAKEINTRESOURCEA(5)), nullptr);
}

}  // namespace
}  // namespace oskiva::test

// By the time main runs, the shared module and the global environment have been set up by static
// initialization; the environment has to be registered before RUN_ALL_TESTS to take effect.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The result is 0 only when all tests passed, so it can serve as the exit code.
    return RUN_ALL_TESTS();
}
