/*
 * Checks the sentence Verdict forms from the findings about the 32-bit and the 64-bit
 * registration. View builds the findings of one side from a single State, and a table pairs the
 * states of both sides with the exact text expected. A second test adds the outcome of creating
 * the object. The findings are made up in memory, so the tests read no registry.
 */
#include <gtest/gtest.h>

#include "tools/Diagnosis.h"

namespace oskiva::tools {
namespace {

// Apart from Absent and Good, each state stands for one thing that is wrong. Absent means that the
// view itself does not exist, as on 32-bit Windows, which is different from a view without a
// registration.
enum class State { Absent, Good, Unregistered, Missing, WrongMachine, NoTypeLib, TypeLibBroken };

// Each finding depends on the one before it, so a fault also clears what follows. State::Missing,
// for example, gives Present and Registered true, FileExists false, FileMachine 0 and both type
// library findings false.
ViewFindings View(const char* bits, uint16_t machine, State state) {
    ViewFindings view(bits, machine);
    view.Present = state != State::Absent;
    view.Registered = state != State::Absent && state != State::Unregistered;
    view.FileExists = view.Registered && state != State::Missing;
    // A wrong machine is the opposite of the view's own: the 64-bit view then names an i386 file,
    // and the 32-bit view an x64 one.
    view.FileMachine = !view.FileExists               ? 0
                       : state == State::WrongMachine ? (machine == MachineI386 ? MachineAmd64 : MachineI386)
                                                      : machine;
    view.TypeLibRegistered = view.FileExists && state != State::NoTypeLib;
    view.TypeLibLoads = view.TypeLibRegistered && state != State::TypeLibBroken;
    return view;
}

// Absent and Unregistered must read differently: with a good 32-bit side, an absent 64-bit view
// gives plain "registered for 32-bit hosts", while an unregistered one adds "only" and the remedy.
TEST(DoctorVerdict, NamesWhatIsRegisteredForWhichHostsAndWhatToDo) {
    struct Case {
        State View32;
        State View64;
        const char* Verdict;
    } const cases[] = {
        {State::Good, State::Absent, "registered for 32-bit hosts"},  // control: 32-bit Windows
        {State::Unregistered, State::Absent,
         "not registered: run register.cmd from the Oskiva folder as an administrator, or install the MSI"},
        {State::Good, State::Good, "registered for 32-bit and 64-bit hosts"},
        {State::Good, State::Unregistered,
         "registered for 32-bit hosts only: a 64-bit host cannot create it; run register.cmd as an administrator (it "
         "registers the x64 DLL too), or install the MSI"},
        {State::Unregistered, State::Good,
         "registered for 64-bit hosts only: a 32-bit host cannot create it; run register.cmd as an administrator (it "
         "registers the Win32 DLL too), or install the MSI"},
        {State::Unregistered, State::Unregistered,
         "not registered: run register.cmd from the Oskiva folder as an administrator, or install the MSI"},
        {State::Good, State::WrongMachine,
         "registered for 32-bit hosts; for 64-bit hosts the 64-bit view names a 32-bit (i386) DLL: run register.cmd "
         "as an administrator, which registers the x64 DLL for 64-bit hosts"},
        {State::Missing, State::Good,
         "registered for 64-bit hosts; for 32-bit hosts the DLL registered for 32-bit hosts is missing: reinstall "
         "Oskiva (the MSI, or the zip and its register.cmd)"},
        {State::NoTypeLib, State::Absent,
         "the type library is not registered for 32-bit hosts: run register.cmd again as an administrator"},
        {State::TypeLibBroken, State::Unregistered,
         "the type library registered for 32-bit hosts does not load: reinstall Oskiva (the MSI, or the zip and its "
         "register.cmd)"},
        {State::WrongMachine, State::Absent,
         "the 32-bit view names a 64-bit (x64) DLL: run register.cmd as an administrator, which registers the Win32 "
         "DLL for 32-bit hosts"},
    };
    for (const Case& c : cases) {
        const ViewFindings view32 = View("32-bit", MachineI386, c.View32);
        const ViewFindings view64 = View("64-bit", MachineAmd64, c.View64);
        // view32 is passed again as the third argument. View sets no creation findings, so no case
        // here expects a remark about creation.
        EXPECT_EQ(Verdict(view32, view64, view32), c.Verdict);
    }
}

TEST(DoctorVerdict, AddsWhyARegisteredObjectCannotBeCreatedHere) {
    ViewFindings view32 = View("32-bit", MachineI386, State::Good);
    const ViewFindings view64 = View("64-bit", MachineAmd64, State::Absent);
    view32.CreationTried = true;
    view32.CreationFailure = "0x80004005 Unspecified error";
    EXPECT_EQ(
        Verdict(view32, view64, view32),
        "registered for 32-bit hosts; yet the object cannot be created in this process: 0x80004005 Unspecified error");
    // The failure text is still set at this point; Created alone must be enough to drop the remark
    // from the verdict.
    view32.Created = true;
    EXPECT_EQ(Verdict(view32, view64, view32), "registered for 32-bit hosts");
}

}  // namespace
}  // namespace oskiva::tools
