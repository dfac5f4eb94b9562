// The COM+ runtime's GetObjectContext, bound at the first Activate in the
// process and reused afterwards.
#pragma once

#include <windows.h>
#include <unknwn.h>

namespace oskiva::com {

// The caller's object context (an IObjectContext), or the failure of getting
// it, including that of binding the runtime library.
HRESULT GetCallerObjectContext(IUnknown** context) noexcept;

}  // namespace oskiva::com
