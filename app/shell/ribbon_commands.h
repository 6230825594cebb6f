#pragma once
// Room app/shell/: application, main frame, ribbon, notifier, job state, work folder, UI services.
// The ribbon's commands: ids, panels, labels, tooltips and image indexes, in the order
// the ribbon shows them. Other windows refer to the commands by these ids.
#include <QString>
#include <span>

namespace qv::ui {

enum CommandId : int {
    kCmdOpen = 313,
    kCmdStop = 314,
    kCmdSave = 315,
    kCmdSearch = 316,
    kCmdExport = 343,
    kCmdLog = 317,
    kCmdSnapshotLoad = 318,
    kCmdSnapshotSave = 319,
    kCmdHelp = 322,
    kCmdAbout = 323,
    // Without a ribbon control: the visual styles and showing the caption bar.
    kCmdLookFirst = 210,
    kCmdLookLast = 218,
    kCmdLookDefault = 215,
    kCmdCaptionBar = 221,
};

struct RibbonCommand {
    int id;
    const char* panel;
    const char* label;
    const char* tooltip;
    int image;
};

std::span<const RibbonCommand> RibbonCommands();
const RibbonCommand* FindRibbonCommand(int id);

// The panels in ribbon order.
std::span<const char* const> RibbonPanels();

}  // namespace qv::ui
