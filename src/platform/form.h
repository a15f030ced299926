#pragma once
// Windows as data. A form is a class that owns models of its controls under
// their design names; each control carries its design entry (kind, caption,
// position and size in twips, font, tab order) and its live state. Handlers
// change only models and call ports. A renderer (the toolkit port) builds a
// real window from this data and keeps it in step through FormView.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/text.h"

namespace tervalon {

class Toolkit;
class Form;
class Control;
class MenuItem;

using Twips = std::int32_t;
inline constexpr Twips kTwipsPerPixel = 15;  // at 96 dots per inch

enum class ControlKind { Label, Frame, CheckBox, CommandButton, OptionButton, ListBox, Image, Timer };
enum class Alignment { Left, Center, Right };
enum class Picture { None, EnabledIcon, DisabledIcon };
enum class BorderStyle { FixedDialog, FixedToolWindow };
enum class StartPosition { Manual, CenterOwner, CenterScreen };
enum class ShowMode { Modeless, Modal };
// Why a form is asked to close; the values are the toolkit's own codes.
enum class UnloadReason : int { FormControlMenu = 0, FormCode = 1, AppWindows = 2, TaskManager = 3 };

// Colours in the toolkit's notation: 0x80000000 | index for a system colour.
inline constexpr std::uint32_t kColorButtonFace = 0x8000000F;
inline constexpr std::uint32_t kColor3DLight = 0x80000016;

struct Font {
    Text name = u"MS Sans Serif";
    double size = 8.25;
    bool bold = false;
    bool operator==(const Font&) const = default;
};

struct Bounds {
    Twips left = 0, top = 0, width = 0, height = 0;
    bool operator==(const Bounds&) const = default;
};

// What changed on a control or form, so a renderer updates only that.
enum class Change {
    Caption,
    Value,
    ItemAdded,    // index: the new item's position
    ItemRemoved,  // index: the removed item's former position
    ItemsCleared,
    Selection,
    Enabled,
    Visible,
    Picture,
    Timer,     // enabled state or interval
    Position,  // form: left, top or height
};

class FormView {
public:
    virtual ~FormView() = default;
    virtual void controlChanged(Control& control, Change change, int index) = 0;
    virtual void formChanged(Form& form, Change change) = 0;
    virtual void menuChanged(MenuItem& item) = 0;
};

struct ControlDesign {
    std::string name;
    Bounds bounds;
    Text caption;
    int tabIndex = -1;
    bool visible = true;
    Control* container = nullptr;  // a frame, or the form itself when null
};

class Control {
public:
    Control(Form& form, ControlKind kind, ControlDesign design);
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;
    virtual ~Control() = default;

    Form& form() const { return form_; }
    ControlKind kind() const { return kind_; }
    const std::string& name() const { return design_.name; }
    const Bounds& bounds() const { return design_.bounds; }
    int tabIndex() const { return design_.tabIndex; }
    Control* container() const { return design_.container; }

    bool visible() const { return visible_; }
    void setVisible(bool v);
    bool enabled() const { return enabled_; }
    void setEnabled(bool e);

    const Font& font() const { return font_; }
    Control& withFont(Font f) {
        font_ = std::move(f);
        return *this;
    }
    const Text& toolTip() const { return toolTip_; }
    Control& withToolTip(Text t) {
        toolTip_ = std::move(t);
        return *this;
    }
    std::uint32_t backColor() const { return backColor_; }
    Control& withBackColor(std::uint32_t c) {
        backColor_ = c;
        return *this;
    }

    // The caption of controls that show one (labels, frames, buttons, boxes).
    const Text& caption() const { return caption_; }
    void setCaption(Text caption);

protected:
    void notify(Change change, int index = -1);

private:
    Form& form_;
    ControlKind kind_;
    ControlDesign design_;
    Text caption_;
    bool visible_;
    bool enabled_ = true;
    Font font_;
    Text toolTip_;
    std::uint32_t backColor_ = kColorButtonFace;
};

class Label : public Control {
public:
    Label(Form& form, ControlDesign design, Alignment alignment = Alignment::Left, bool wordWrap = false)
        : Control(form, ControlKind::Label, std::move(design)), alignment_(alignment), wordWrap_(wordWrap) {}
    Alignment alignment() const { return alignment_; }
    bool wordWrap() const { return wordWrap_; }
    bool transparent() const { return transparent_; }
    Label& withTransparentBack() {
        transparent_ = true;
        return *this;
    }

private:
    Alignment alignment_;
    bool wordWrap_;
    bool transparent_ = false;
};

class Frame : public Control {
public:
    Frame(Form& form, ControlDesign design) : Control(form, ControlKind::Frame, std::move(design)) {}
};

// Check-box state: 0 clear, 1 set, 2 greyed; an option counts as set only at 1.
class CheckBox : public Control {
public:
    CheckBox(Form& form, ControlDesign design, std::int16_t value = 0)
        : Control(form, ControlKind::CheckBox, std::move(design)), value_(value) {}
    std::int16_t value() const { return value_; }
    void setValue(std::int16_t v);
    // A user's click takes the box between clear and set; a greyed box
    // becomes clear. Greyed is only ever set by the program.
    void click() { setValue(value_ == 0 ? 1 : 0); }

private:
    std::int16_t value_;
};

class CommandButton : public Control {
public:
    CommandButton(Form& form, ControlDesign design) : Control(form, ControlKind::CommandButton, std::move(design)) {}
    std::function<void()> onClick;
    void click() {
        if (onClick) onClick();
    }
};

// Option buttons in one container form a group: selecting one clears the rest.
class OptionButton : public Control {
public:
    OptionButton(Form& form, ControlDesign design, bool value = false)
        : Control(form, ControlKind::OptionButton, std::move(design)), value_(value) {}
    bool value() const { return value_; }
    void setValue(bool v);
    // A user's click selects the option; only another one clears it.
    void click() { setValue(true); }

private:
    bool value_;
};

class ListBox : public Control {
public:
    ListBox(Form& form, ControlDesign design) : Control(form, ControlKind::ListBox, std::move(design)) {}

    int listCount() const { return static_cast<int>(items_.size()); }
    const Text& list(int index) const { return items_.at(static_cast<std::size_t>(index)); }
    const std::vector<Text>& items() const { return items_; }
    void addItem(Text item);
    void removeItem(int index);
    void clear();
    // The selected item's index, -1 for none.
    int listIndex() const { return listIndex_; }
    void setListIndex(int index);

    std::function<void()> onDblClick;
    void dblClick() {
        if (onDblClick) onDblClick();
    }

private:
    std::vector<Text> items_;
    int listIndex_ = -1;
};

class Image : public Control {
public:
    Image(Form& form, ControlDesign design, Picture picture)
        : Control(form, ControlKind::Image, std::move(design)), picture_(picture) {}
    Picture picture() const { return picture_; }

private:
    Picture picture_;
};

class Timer : public Control {
public:
    Timer(Form& form, std::string name, int intervalMs, bool enabled)
        : Control(form, ControlKind::Timer, ControlDesign{std::move(name), {}, {}, -1, false, nullptr}),
          interval_(intervalMs),
          timerEnabled_(enabled) {}
    int interval() const { return interval_; }
    bool timerEnabled() const { return timerEnabled_; }
    void setTimerEnabled(bool e);

    std::function<void()> onTimer;
    void tick() {
        if (onTimer) onTimer();
    }

private:
    int interval_;
    bool timerEnabled_;
};

// A menu or menu item; "-" as caption makes a separator.
class MenuItem {
public:
    MenuItem(Form& form, std::string name, Text caption, bool visible = true);
    MenuItem(MenuItem& parent, std::string name, Text caption);
    MenuItem(const MenuItem&) = delete;
    MenuItem& operator=(const MenuItem&) = delete;

    const std::string& name() const { return name_; }
    const Text& caption() const { return caption_; }
    void setCaption(Text caption);
    bool visible() const { return visible_; }
    bool isSeparator() const { return caption_ == u"-"; }
    const std::vector<MenuItem*>& items() const { return items_; }
    Form& form() const { return form_; }

    std::function<void()> onClick;
    void click() {
        if (onClick) onClick();
    }

private:
    Form& form_;
    std::string name_;
    Text caption_;
    bool visible_;
    std::vector<MenuItem*> items_;
};

class Form {
public:
    Form(Toolkit& toolkit, std::string name);
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;
    virtual ~Form();

    // Design properties; derived forms set them in their constructor.
    struct Design {
        Text caption;
        Twips clientWidth = 0;
        Twips clientHeight = 0;
        BorderStyle border = BorderStyle::FixedDialog;
        StartPosition startPosition = StartPosition::CenterScreen;
        bool showInTaskbar = false;
        std::uint32_t backColor = kColorButtonFace;
        Font font;
    };

    const std::string& name() const { return name_; }
    const Design& design() const { return design_; }
    // Takes the window's design and shows its caption and icon.
    void setDesign(Design design, Picture icon) {
        design_ = std::move(design);
        setCaption(design_.caption);
        setIcon(icon);
    }
    const std::vector<Control*>& controls() const { return controls_; }
    const std::vector<MenuItem*>& menus() const { return menus_; }
    Control* find(const std::string& controlName) const;

    const Text& caption() const { return caption_; }
    void setCaption(Text caption);
    Picture icon() const { return icon_; }
    void setIcon(Picture icon);

    // Outer edge position in screen twips, kept current by the renderer.
    Twips left() const { return left_; }
    Twips top() const { return top_; }
    void setLeft(Twips left);
    void setTop(Twips top);
    // Outer height in twips; 0 until a handler sets it (the design's client
    // height then rules).
    Twips height() const { return height_; }
    void setHeight(Twips height);
    // The renderer reports where the window really is.
    void placedAt(Twips left, Twips top) {
        left_ = left;
        top_ = top;
    }

    bool loaded() const { return loaded_; }
    bool visible() const { return visible_; }

    // Lifecycle, carried out through the toolkit.
    void Load();
    void Show(ShowMode mode = ShowMode::Modeless, Form* owner = nullptr);
    void Hide();
    // Asks the form to close; false when its QueryUnload cancelled.
    bool Unload(UnloadReason reason = UnloadReason::FormCode);

    void attachView(FormView* view) { view_ = view; }
    FormView* view() const { return view_; }

protected:
    virtual void Form_Load() {}
    virtual void Form_QueryUnload(bool& cancel, UnloadReason reason) {
        (void)cancel;
        (void)reason;
    }
    virtual void Form_Unload(bool& cancel) { (void)cancel; }

    Toolkit& toolkit_;

private:
    Design design_;
    friend class Control;
    friend class MenuItem;
    void notifyForm(Change change);

    std::string name_;
    Text caption_;
    Picture icon_ = Picture::None;
    Twips left_ = 0, top_ = 0, height_ = 0;
    bool loaded_ = false;
    bool visible_ = false;
    std::vector<Control*> controls_;
    std::vector<MenuItem*> menus_;
    FormView* view_ = nullptr;
};

}  // namespace tervalon
