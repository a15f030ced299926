/*
 * Builds the main window and runs the program's life through it. Loading sets up the tray icon,
 * options and safe sites; the timer or a page-ready call then drives the scanner; unloading saves
 * and takes the tray parts down again. The list box List2 is the central shared state: the scanner
 * reads it, the unblock and safe-site dialogs receive it, and the load and save steps exchange it
 * with the ini profile. The constructor only lays out controls and connects handlers, so Start has
 * to follow it.
 */
#include "app/tervalon.h"

#include "app/module1.h"
#include "blocking/frm_unblock.h"
#include "privacy/frm_privacy.h"
#include "safesites/frm_unblock_list.h"
#include "safesites/safe_sites_file.h"
#include "settings/options.h"
#include "tervalon_build.h"
#include "tray/tray_icon.h"

namespace tervalon {

namespace {
const Font kCountFont{u"MS Sans Serif", 8.25, true};

// Keeps the dialog a handler shows known for as long as it is open.
class OpenDialog {
public:
    // The slot is a reference to the window's own pointer. Declare the guard after the dialog, as
    // the handlers below do: locals are destroyed in reverse order, so the pointer is cleared
    // before the dialog it points to is gone.
    OpenDialog(Form*& slot, Form& dialog) : slot_(slot) { slot_ = &dialog; }
    ~OpenDialog() { slot_ = nullptr; }
    // The end of a copy would clear the slot while the dialog is still open, so copying is barred.
    OpenDialog(const OpenDialog&) = delete;
    OpenDialog& operator=(const OpenDialog&) = delete;

private:
    Form*& slot_;
};
}  // namespace

// Members are built in the order the class declares them, whatever the order here. The header
// therefore keeps Frame1 ahead of its check boxes, the popup menu ahead of its items, and the
// controls and blockedCount_ ahead of scanner_, which takes references to them.
Tervalon::Tervalon(Ports& ports)
    : Form(ports.toolkit, "Tervalon"),
      lblCount(*this, {"lblCount", {120, 60, 5415, 255}, u""}, Alignment::Center),
      Frame1(*this, {"Frame1", {840, 360, 4035, 1635}, u"Options"}),
      chkStartUp(*this, {"chkStartUp", {240, 360, 2235, 195}, u"Run at StartUp", -1, true, &Frame1}, 0),
      chkBeep(*this, {"chkBeep", {240, 660, 1515, 195}, u"Beep on Block", -1, true, &Frame1}, 1),
      chkHideOnStart(
          *this,
          {"chkHideOnStart", {240, 960, 3615, 195}, u"Do not show this screen when program starts", -1, true, &Frame1},
          1),
      Command2(*this, {"Command2", {240, 1200, 1935, 375}, u"Internet Privacy", -1, true, &Frame1}),
      Image1(*this, {"Image1", {120, 480, 480, 480}}, Picture::EnabledIcon),
      List2(*this, {"List2", {4920, 960, 615, 450}, u"", -1, false}),
      Label3(*this,
             {"Label3",
              {960, 2040, 3975, 735},
              u"IMPORTANT- To allow any popup screen to display in the future which has previously been blocked, "
              u"simply double-click on the the popup's item in the list below."},
             Alignment::Left, true),
      imgDisabled(*this, {"imgDisabled", {120, 2160, 480, 480}, u"", -1, false}, Picture::DisabledIcon),
      imgEnabled(*this, {"imgEnabled", {600, 2400, 480, 480}, u"", -1, false}, Picture::EnabledIcon),
      Command1(*this, {"Command1", {120, 2880, 1095, 375}, u"Safe Sites"}),
      cmd_Enable(*this, {"cmd_Enable", {1540, 2880, 1035, 375}, u"Disable"}),
      cmd_Hide(*this, {"cmd_Hide", {2900, 2880, 1095, 375}, u"Continue"}),
      cmd_Quit(*this, {"cmd_Quit", {4320, 2880, 1095, 375}, u"Exit Program"}),
      Label1(*this, {"Label1", {120, 3360, 5295, 255}, u"List of Windows Blocked In This Session : "}),
      List1(*this, {"List1", {0, 3600, 5535, 1815}}),
      Timer1(*this, "Timer1", 400, true),
      mnuTrayIconPopup(*this, "mnuTrayIconPopup", u"Menu", false),
      mnuShow(mnuTrayIconPopup, "mnuShow", u"Show Options"),
      mnuEnable(mnuTrayIconPopup, "mnuEnable", u"Disable"),
      mnuHelp(mnuTrayIconPopup, "mnuHelp", u"Help && Website"),
      mnuLine(mnuTrayIconPopup, "mnuLine", u"-"),
      mnuHide(mnuTrayIconPopup, "mnuHide", u"Hide Menu"),
      mnuExit(mnuTrayIconPopup, "mnuExit", u"Exit"),
      ports_(ports),
      scanner_(ports.browser, ports.sound, ports.app, {List2, List1, lblCount, chkBeep, blockedCount_}) {
    setDesign({.caption = fromUtf8(build::kTitle),
               .clientWidth = 5550,
               .clientHeight = 5430,
               .startPosition = StartPosition::CenterScreen},
              Picture::EnabledIcon);
    lblCount.withFont(kCountFont);
    List1.withToolTip(u"Double Click Entry To Unblock This Website's Popup");

    cmd_Hide.onClick = [this] { cmd_Hide_Click(); };
    cmd_Quit.onClick = [this] { cmd_Quit_Click(); };
    cmd_Enable.onClick = [this] { cmd_Enable_Click(); };
    Command1.onClick = [this] { Command1_Click(); };
    Command2.onClick = [this] { Command2_Click(); };
    List1.onDblClick = [this] { List1_DblClick(); };
    Timer1.onTimer = [this] { Timer1_Timer(); };
    mnuShow.onClick = [this] { mnuShow_Click(); };
    mnuEnable.onClick = [this] { mnuEnable_Click(); };
    mnuHelp.onClick = [this] { mnuHelp_Click(); };
    mnuExit.onClick = [this] { mnuExit_Click(); };

    Module1::mainWindow = this;
}

Tervalon::~Tervalon() {
    // The handler captures this window, so it must not outlive it. Form_Unload already clears it;
    // this covers a window destroyed while still loaded.
    if (loaded()) ports_.browser.setPageReadyHandler({});
    // The pointer is cleared only if it still names this window, so another window that has
    // registered since keeps its place.
    if (Module1::mainWindow == this) Module1::mainWindow = nullptr;
}

void Tervalon::Start() {
    Load();
    // The load step has set both flags by now: one for a start the user wants hidden, the other
    // for an instance that gives way to an earlier one.
    if (loaded() && !hiddenAtStart_ && !secondInstance_) Show(ShowMode::Modeless);
}

void Tervalon::Form_Load() {
    Application& app = ports_.app;
    // A second instance returns before the tray icon, the hook and the page-ready handler are set
    // up.
    if (app.previousInstance()) {
        secondInstance_ = true;
        Module1::BringPreviousInstanceForward(ports_);
        return;
    }
    lblCount.setCaption(CountLine(blockedCount_));
    // Version 2 with minor number 5 adds "  v2.5" to the title.
    setCaption(caption() + u"  v" + decimal(app.versionMajor()) + u"." + decimal(app.versionMinor()));
    AddTrayIcon(*this);
    InstallTrayHook(*this);
    LoadOptions(ports_, chkBeep, chkStartUp, chkHideOnStart);
    setHeight(5490);
    // The run starts in the blocking state, which agrees with the "Disable" captions set in the
    // constructor: the first toggle turns blocking off.
    blocking_ = true;
    // A browser layer that learns of a pop-up between ticks has it scanned
    // at once, rather than up to a whole period later.
    ports_.browser.setPageReadyHandler([this] { PageReady(); });
    LoadSafeSites(ports_.ini, app, List2);
    if (HideOnStartRequested(ports_)) {
        // Hiding alone would not last, because Start shows the window after loading unless this
        // flag is set.
        hiddenAtStart_ = true;
        Hide();
    }
}

void Tervalon::Form_QueryUnload(bool& cancel, UnloadReason reason) {
    // A close by the user only hides the window; every other end saves.
    if (reason == UnloadReason::FormControlMenu) {
        // Cancelling keeps the window loaded, so Form_Unload does not run and the tray icon stays
        // to bring the window back.
        cancel = true;
        Hide();
        return;
    }
    // Exit (from the notification icon while a dialog is open) or the end of
    // the session: the open dialog closes first, the way closing it by hand
    // does, so what it holds (the editor's list) is among what is saved.
    if (openDialog_) (void)openDialog_->Unload(reason);
}

void Tervalon::Form_Unload(bool& /*cancel*/) {
    SaveSafeSites(ports_.ini, ports_.app, List2);
    SaveOptions(ports_, chkBeep, chkStartUp, chkHideOnStart);
    RemoveTrayIcon(*this);
    RemoveTrayHook(*this);
    ports_.browser.setPageReadyHandler({});
}

// The timer is switched together with blocking_, and PageReady tests the timer, so turning
// blocking off stops both routes into the scanner.
void Tervalon::ToggleBlocking() {
    if (blocking_) {
        blocking_ = false;
        cmd_Enable.setCaption(u"Enable");
        mnuEnable.setCaption(u"Enable");
        setIcon(imgDisabled.picture());
        Timer1.setTimerEnabled(false);
    } else {
        blocking_ = true;
        cmd_Enable.setCaption(u"Disable");
        mnuEnable.setCaption(u"Disable");
        setIcon(imgEnabled.picture());
        Timer1.setTimerEnabled(true);
    }
    // This comes last so that ModifyTrayIcon is handed a window whose icon already shows the new
    // state.
    UpdateTrayIcon();
}

void Tervalon::UpdateTrayIcon() {
    ModifyTrayIcon(*this);
}

void Tervalon::cmd_Hide_Click() {
    Hide();
}
void Tervalon::cmd_Quit_Click() {
    // FormCode is not the reason that Form_QueryUnload turns into a hide, so this really ends the
    // window and leads to the save.
    Unload(UnloadReason::FormCode);
}
void Tervalon::cmd_Enable_Click() {
    ToggleBlocking();
}
void Tervalon::Command1_Click() {
    frmUnBlockList editor(ports_, List2);
    // openDialog_ stays set for as long as Open runs, which is how Form_QueryUnload can reach the
    // editor and close it first.
    const OpenDialog open(openDialog_, editor);
    editor.Open(this);
}
void Tervalon::Command2_Click() {
    frmPrivacy privacy(ports_, {ports_.urlCache, ports_.memory, ports_.history, ports_.runningBrowsers}, *this);
    const OpenDialog open(openDialog_, privacy);
    privacy.Show(ShowMode::Modal, nullptr);
}
void Tervalon::List1_DblClick() {
    const int selected = List1.listIndex();
    // An index of -1 means that no row is selected, so there is no address to offer.
    if (selected == -1) return;
    frmUnblock dialog(ports_, List2);
    const OpenDialog open(openDialog_, dialog);
    // The address is only read from List1, and its row stays there. Pressing OK in the dialog adds
    // an entry to List2, which the next scan to start takes into account.
    dialog.Open(List1.list(selected), this);
}
void Tervalon::Timer1_Timer() {
    // A tick that arrives while a scan is still running returns at once, since the scanner allows
    // one scan at a time.
    scanner_.scan();
}
void Tervalon::PageReady() {
    // Only while blocking is on, exactly as the tick.
    if (loaded() && Timer1.timerEnabled()) scanner_.scan();
}
void Tervalon::mnuShow_Click() {
    Show(ShowMode::Modeless);
}
void Tervalon::mnuEnable_Click() {
    ToggleBlocking();
}
void Tervalon::mnuHelp_Click() {
    (void)ports_.shell.execute(ports_.toolkit.hwnd(*this), u"Open", fromUtf8(build::kHelpUrl), kShowMaximized);
}
void Tervalon::mnuExit_Click() {
    Unload(UnloadReason::FormCode);
}

}  // namespace tervalon
