// Room app/shell/: application, main frame, ribbon, notifier, job state, work folder, UI services.
#include "app/shell/ribbon_commands.h"

#include <array>

namespace qv::ui {
namespace {

// Entries stand in ribbon order, and each panel string repeats one in kPanels. The last field is
// the image index that RibbonIcon takes, so entry i must keep i in step with that function's
// pixmap list: Open is 0 and About is 9.
constexpr std::array<RibbonCommand, 10> kCommands{{
    {kCmdOpen, "Corvane Quelvar", "Open", "Select OST file to recover.", 0},
    {kCmdStop, "Corvane Quelvar", "Stop", "Stop the process.", 1},
    {kCmdSave, "Corvane Quelvar", "Save", "Select folders to save data.", 2},
    {kCmdSearch, "Corvane Quelvar", "Search", "Search messages.", 3},
    {kCmdExport, "Corvane Quelvar", "Export", "Save list data to HTML file..", 4},
    {kCmdLog, "Corvane Quelvar", "Log", "Save log file for the recovery process.", 5},
    {kCmdSnapshotLoad, "Recovery Snapshots", "Load", "Load Quelvar Snapshot.", 6},
    {kCmdSnapshotSave, "Recovery Snapshots", "Save", "Save Quelvar Snapshot.", 7},
    {kCmdHelp, "About Quelvar", "Help", "Help for Quelvar.", 8},
    {kCmdAbout, "About Quelvar", "About", "About Quelvar.", 9},
}};

constexpr std::array<const char*, 3> kPanels{"Corvane Quelvar", "Recovery Snapshots",
                                             "About Quelvar"};

}  // namespace

// Returns a view of the static table without copying, valid for the program's whole run.
std::span<const RibbonCommand> RibbonCommands() { return kCommands; }

// Linear search over the ten entries. The result points into the static table, or is null for an
// id without a ribbon control, such as kCmdCaptionBar (221) or kCmdLookDefault (215).
const RibbonCommand* FindRibbonCommand(int id) {
    for (const RibbonCommand& command : kCommands)
        if (command.id == id) return &command;
    return nullptr;
}

std::span<const char* const> RibbonPanels() { return kPanels; }

}  // namespace qv::ui
