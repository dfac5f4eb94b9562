// doctor looks at a Windows registry and creates a COM object: there is
// nothing to look at here.
#include "Commands.h"
#include "Output.h"

namespace oskiva::tools {

int RunDoctor(bool) {
    PrintError("doctor checks how Oskiva.DLL is registered: it runs on Windows only");
    return UsageError;
}

}  // namespace oskiva::tools
