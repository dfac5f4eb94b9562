/*
 * Turns what was found about the 32-bit and the 64-bit registry view into one sentence of text,
 * with a remedy where something is wrong. Verdict sorts each view into complete, registered but
 * incomplete, or not registered, and for an incomplete one takes the reason from ProblemOf, which
 * in turn uses MachineName to describe a DLL of the wrong kind. Nothing here reads the registry or
 * a file, so the findings must be filled in before the call. A failed creation in this process is
 * added behind the verdict and does not change the sorting.
 */
#include "Diagnosis.h"

namespace oskiva::tools {
namespace {

// What is wrong with a view that is registered but incomplete, and what to do.
std::string ProblemOf(const ViewFindings& view) {
    const std::string bits = view.Bits;
    // The order of the tests matters, as the first that applies is the one reported: a missing
    // file leaves FileMachine at 0, so a machine test made first would call it "not a PE file".
    if (!view.FileExists)
        return "the DLL registered for " + bits + " hosts is missing: reinstall Oskiva (the MSI, or the zip and its "
               "register.cmd)";
    if (!view.MachineMatches()) {
        return "the " + bits + " view names " + MachineName(view.FileMachine) + ": run register.cmd as an " +
               "administrator, which registers the " + (view.Machine == MachineAmd64 ? "x64" : "Win32") + " DLL for " +
               bits + " hosts";
    }
    if (!view.TypeLibRegistered)
        return "the type library is not registered for " + bits + " hosts: run register.cmd again as an administrator";
    // Only TypeLibLoads is left to be false here, provided the caller passed a view that is
    // present, registered and not complete.
    return "the type library registered for " + bits +
           " hosts does not load: reinstall Oskiva (the MSI, or the zip and its register.cmd)";
}

}  // namespace

const char* MachineName(uint16_t machine) {
    switch (machine) {
    case MachineI386: return "a 32-bit (i386) DLL";
    case MachineAmd64: return "a 64-bit (x64) DLL";
    case 0: return "not a PE file";
    default: return "a DLL for another machine";
    }
}

std::string Verdict(const ViewFindings& view32, const ViewFindings& view64, const ViewFindings& own) {
    const bool ok32 = view32.Complete(), ok64 = view64.Complete();
    const bool registered64 = view64.Present && view64.Registered;
    std::string verdict;
    if (!view32.Registered && !registered64) {
        verdict = "not registered: run register.cmd from the Oskiva folder as an administrator, or install the MSI";
    } else if (ok32 && ok64) {
        verdict = "registered for 32-bit and 64-bit hosts";
    } else if (ok32 && !view64.Present) {
        verdict = "registered for 32-bit hosts";
    } else if (ok32) {
        verdict = registered64
                      ? "registered for 32-bit hosts; for 64-bit hosts " + ProblemOf(view64)
                      : "registered for 32-bit hosts only: a 64-bit host cannot create it; run register.cmd as an "
                        "administrator (it registers the x64 DLL too), or install the MSI";
    } else if (ok64) {
        verdict = view32.Registered ? "registered for 64-bit hosts; for 32-bit hosts " + ProblemOf(view32)
                                    : "registered for 64-bit hosts only: a 32-bit host cannot create it; run "
                                      "register.cmd as an administrator (it registers the Win32 DLL too), or install "
                                      "the MSI";
    } else {
        // Neither view is complete, but at least one is registered, or the first branch would have
        // been taken. When both are, only the 32-bit problem is named.
        verdict = ProblemOf(view32.Registered ? view32 : view64);
    }
    // Complete findings are required here, since an incomplete view has its cause in the verdict
    // already.
    if (own.Complete() && own.CreationTried && !own.Created) {
        verdict += "; yet the object cannot be created in this process: " + own.CreationFailure;
    }
    return verdict;
}

}  // namespace oskiva::tools
