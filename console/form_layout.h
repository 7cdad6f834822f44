// The window's surface, free of any toolkit: one row per control with its
// parent, caption, place and size, font, colour, mask and tab position. The Qt
// window and the Windows window build themselves by walking these rows; the
// terminal view and the saved fields take their captions from them.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "console/form_view.h"
#include "console/test_data.h"

namespace quenlar::layout {

enum class Kind {
  GroupBox,
  RadioButton,
  Button,
  Label,
  Edit,
  MaskedEdit,
  PasswordEdit,  // shows a mask character for every typed character
  CheckBox,
  StatusBar,  // one panel that reaches to the bar's right end
};

// The fonts by the part they play.
enum class Font {
  Form,     // the window's own: "MS Sans Serif" 11 px
  Field,    // the credential fields: "MS Sans Serif" 11 px bold
  Caption,  // group captions, labels, the button: Arial 12 px bold
  Choice,   // the test choices: Arial 13 px bold
  Check,    // the check box: Arial 15 px bold
};

struct FontSpec {
  std::string_view face;
  int pixels;  // character height at 96 DPI
  bool bold;
};

inline constexpr std::array<FontSpec, 5> kFonts{{
    {"MS Sans Serif", 11, false},
    {"MS Sans Serif", 11, true},
    {"Arial", 12, true},
    {"Arial", 13, true},
    {"Arial", 15, true},
}};

constexpr const FontSpec& font_spec(Font font) { return kFonts[static_cast<std::size_t>(font)]; }

// A caption's colour; Default leaves the toolkit's own.
enum class Colour { Default, Black, Navy };

struct Rgb {
  int red, green, blue;
};

constexpr Rgb rgb(Colour colour) { return colour == Colour::Navy ? Rgb{0, 0, 128} : Rgb{0, 0, 0}; }

// Left and top in the parent's client area, at 96 DPI.
struct Rect {
  int left, top, width, height;
};

// The window itself.
inline constexpr std::string_view kFormName = "FrmQuenlar";
inline constexpr std::string_view kFormCaption = "Quenlar";
inline constexpr int kClientWidth = 565;
inline constexpr int kClientHeight = 273;
inline constexpr Font kFormFont = Font::Form;

// The masks of the two masked fields, in edit-mask notation (console/edit_mask.h).
inline constexpr std::string_view kCnpjMask = "00\\.000\\.000\\/0000\\-00;1;_";
inline constexpr std::string_view kCpfMask = "000\\.000\\.000\\-00;1;_";

// A control that takes no focus.
inline constexpr int kNoTab = -1;

struct ControlRow {
  std::string_view name;  // the designer name
  Kind kind;
  std::string_view parent;   // empty: the window
  std::string_view caption;  // UTF-8; an edit's is empty
  Rect rect;
  Font font;
  Colour colour;
  std::string_view mask;  // a masked edit's, else empty
  // The position in the parent's tab order, from 0; kNoTab for labels and the status bar.
  int tab;
  std::optional<Control> control;  // the control as the form's logic names it
  bool checked = false;            // selected or ticked at start
  std::optional<Control> names;    // a label: the field it names
};

// The rows stand in the order the controls are made: every parent before its
// children, and each parent's children in its tab order (checked below).
// Window level: GroupBox1, GroupBox2, BitBtn1, GroupBox3, CheckBox1; within
// GroupBox3 the seller's fields come first, not in the left-to-right order in
// which the fields stand.
// clang-format off
inline constexpr std::array<ControlRow, 26> kControls{{
    {"GroupBox1", Kind::GroupBox, "", "CPF do Comprador", {8, 0, 129, 137}, Font::Caption, Colour::Black, "", 0, {}, false, {}},
    {"RadioButton1", Kind::RadioButton, "GroupBox1", kTestPatients[0].caption, {8, 19, 113, 17}, Font::Choice, Colour::Default, "", 0, Control::RadioButton1, true, {}},
    {"RadioButton2", Kind::RadioButton, "GroupBox1", kTestPatients[1].caption, {8, 43, 113, 17}, Font::Choice, Colour::Default, "", 1, Control::RadioButton2, false, {}},
    {"RadioButton3", Kind::RadioButton, "GroupBox1", kTestPatients[2].caption, {8, 67, 113, 17}, Font::Choice, Colour::Default, "", 2, Control::RadioButton3, false, {}},
    {"RadioButton4", Kind::RadioButton, "GroupBox1", kTestPatients[3].caption, {8, 92, 113, 17}, Font::Choice, Colour::Default, "", 3, Control::RadioButton4, false, {}},
    {"RadioButton5", Kind::RadioButton, "GroupBox1", kTestPatients[4].caption, {8, 115, 113, 17}, Font::Choice, Colour::Default, "", 4, Control::RadioButton5, false, {}},
    {"GroupBox2", Kind::GroupBox, "", "Medicamento Vendido", {144, 0, 417, 137}, Font::Caption, Colour::Black, "", 1, {}, false, {}},
    {"RadioButton11", Kind::RadioButton, "GroupBox2", kTestMedicines[0].caption, {8, 19, 345, 17}, Font::Choice, Colour::Default, "", 0, Control::RadioButton11, true, {}},
    {"RadioButton12", Kind::RadioButton, "GroupBox2", kTestMedicines[1].caption, {8, 43, 345, 17}, Font::Choice, Colour::Default, "", 1, Control::RadioButton12, false, {}},
    {"RadioButton13", Kind::RadioButton, "GroupBox2", kTestMedicines[2].caption, {8, 67, 337, 17}, Font::Choice, Colour::Default, "", 2, Control::RadioButton13, false, {}},
    {"RadioButton14", Kind::RadioButton, "GroupBox2", kTestMedicines[3].caption, {8, 91, 329, 17}, Font::Choice, Colour::Default, "", 3, Control::RadioButton14, false, {}},
    {"RadioButton15", Kind::RadioButton, "GroupBox2", kTestMedicines[4].caption, {8, 115, 337, 17}, Font::Choice, Colour::Default, "", 4, Control::RadioButton15, false, {}},
    {"BitBtn1", Kind::Button, "", "Executar o Teste", {392, 216, 169, 33}, Font::Caption, Colour::Default, "", 2, {}, false, {}},
    {"GroupBox3", Kind::GroupBox, "", "", {8, 144, 553, 65}, Font::Form, Colour::Default, "", 3, {}, false, {}},
    {"Label3", Kind::Label, "GroupBox3", "CNPJ Farmácia", {16, 16, 87, 15}, Font::Caption, Colour::Navy, "", kNoTab, {}, false, Control::EdtCNPJ},
    {"Label5", Kind::Label, "GroupBox3", "Login Farmácia", {144, 16, 87, 15}, Font::Caption, Colour::Navy, "", kNoTab, {}, false, Control::EdtLoginFarma},
    {"Label4", Kind::Label, "GroupBox3", "Senha Farmácia", {240, 16, 92, 15}, Font::Caption, Colour::Navy, "", kNoTab, {}, false, Control::EdtSenhaFarma},
    {"Label1", Kind::Label, "GroupBox3", "CPF Vendedor", {344, 16, 79, 15}, Font::Caption, Colour::Navy, "", kNoTab, {}, false, Control::EdtCPFVendedor},
    {"Label2", Kind::Label, "GroupBox3", "Senha Vendedor", {448, 16, 93, 15}, Font::Caption, Colour::Navy, "", kNoTab, {}, false, Control::EdtSenhaVendedor},
    {"EdtCPFVendedor", Kind::MaskedEdit, "GroupBox3", "", {336, 32, 104, 21}, Font::Field, Colour::Default, kCpfMask, 0, Control::EdtCPFVendedor, false, {}},
    {"EdtSenhaVendedor", Kind::PasswordEdit, "GroupBox3", "", {448, 32, 97, 21}, Font::Field, Colour::Default, "", 1, Control::EdtSenhaVendedor, false, {}},
    {"EdtCNPJ", Kind::MaskedEdit, "GroupBox3", "", {8, 32, 129, 21}, Font::Field, Colour::Default, kCnpjMask, 2, Control::EdtCNPJ, false, {}},
    {"EdtSenhaFarma", Kind::PasswordEdit, "GroupBox3", "", {240, 32, 89, 21}, Font::Field, Colour::Default, "", 3, Control::EdtSenhaFarma, false, {}},
    {"EdtLoginFarma", Kind::Edit, "GroupBox3", "", {144, 32, 89, 21}, Font::Field, Colour::Default, "", 4, Control::EdtLoginFarma, false, {}},
    {"CheckBox1", Kind::CheckBox, "", "Enviar hora para compatibilidade com o DATASUS", {8, 224, 377, 17}, Font::Check, Colour::Black, "", 4, Control::CheckBox1, false, {}},
    {"StatusBar1", Kind::StatusBar, "", "", {0, 254, 565, 19}, Font::Form, Colour::Default, "", kNoTab, {}, false, {}},
}};
// clang-format on

// The row of a designer name; kControls.size() when there is none.
constexpr std::size_t index_of(std::string_view name) {
  for (std::size_t i = 0; i < kControls.size(); ++i) {
    if (kControls[i].name == name) return i;
  }
  return kControls.size();
}

// The row of a control the form's logic names; every Control has one.
constexpr const ControlRow& row(Control control) {
  for (const ControlRow& entry : kControls) {
    if (entry.control == control) return entry;
  }
  return kControls.front();  // not reached: checked below
}

// The row of a control's parent; none for a control of the window itself.
constexpr const ControlRow* parent_of(const ControlRow& entry) {
  const std::size_t index = index_of(entry.parent);
  return index < kControls.size() ? &kControls[index] : nullptr;
}

// The caption of the label that names a field.
constexpr std::string_view field_caption(Control field) {
  for (const ControlRow& entry : kControls) {
    if (entry.names == field) return entry.caption;
  }
  return {};
}

// Whether a control takes the keyboard focus itself (a group box passes it on).
constexpr bool takes_focus(const ControlRow& entry) {
  return entry.tab != kNoTab && entry.kind != Kind::GroupBox;
}

// Labels and the test choices are as wide as their captions need, never
// narrower than designed and never past their parent: the widest they may be.
constexpr bool fits_caption(const ControlRow& entry) {
  return entry.kind == Kind::Label || entry.kind == Kind::RadioButton;
}

// The widest such a control may be: up to its parent's margin of 8 pixels on
// the right, the margin its test choices keep on the left.
inline constexpr int kInnerMargin = 8;
constexpr int widest(const ControlRow& entry) {
  const ControlRow* parent = parent_of(entry);
  return (parent != nullptr ? parent->rect.width : kClientWidth) - kInnerMargin - entry.rect.left;
}

namespace detail {

constexpr bool rows_are_in_tab_order() {
  for (std::size_t i = 0; i < kControls.size(); ++i) {
    const ControlRow& entry = kControls[i];
    // The parent comes first.
    if (!entry.parent.empty() && index_of(entry.parent) >= i) return false;
    // Within the parent, tab positions 0, 1, 2... in the order of the rows.
    if (entry.tab == kNoTab) continue;
    int before = 0;
    for (std::size_t j = 0; j < i; ++j) {
      if (kControls[j].parent == entry.parent && kControls[j].tab != kNoTab) ++before;
    }
    if (entry.tab != before) return false;
  }
  return true;
}

constexpr bool every_control_has_a_row() {
  for (int c = 0; c <= static_cast<int>(Control::CheckBox1); ++c) {
    int rows = 0;
    for (const ControlRow& entry : kControls) {
      if (entry.control == static_cast<Control>(c)) ++rows;
    }
    if (rows != 1) return false;
  }
  return true;
}

}  // namespace detail

static_assert(detail::rows_are_in_tab_order());
static_assert(detail::every_control_has_a_row());

}  // namespace quenlar::layout
