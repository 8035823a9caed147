// Options object, scroll bar options and colours.
#include "Lumivex/Lumivex.Options.h"

#include "Lumivex/Lumivex.Core.h"
#include "Lumivex/Lumivex.Header.h"

namespace lumivex {

// Owner may be null; every setter below checks it before calling back into the tree. Animation
// options are not in the initializer list, so they start as a default-constructed set, while the
// other four sets start from the Default...Bits masks.
TCustomLumivexTreeOptions::TCustomLumivexTreeOptions(TBaseLumivexTree* owner)
    : Owner_(owner),
      PaintOptions_(TVTPaintOptions::FromBits(DefaultPaintOptionsBits)),
      AutoOptions_(TVTAutoOptions::FromBits(DefaultAutoOptionsBits)),
      SelectionOptions_(TVTSelectionOptions::FromBits(DefaultSelectionOptionsBits)),
      MiscOptions_(TVTMiscOptions::FromBits(DefaultMiscOptionsBits)) {}

// Returns without effect when the adjusted value equals the current set, so repeated assignments
// cause no halting or repaint. The owner calls run only with a root node present, and
// ResumeValidation must follow AboutToChangePaintOptions so that the worker restarts with the new
// set.
void TCustomLumivexTreeOptions::SetPaintOptions(TVTPaintOptions value) {
  // Fixed indent needs the root shown: a value with toFixedIndent but no toShowRoot gets
  // toShowRoot added before the comparison, so it compares equal to a current set that already has
  // both.
  if (value.Contains(toFixedIndent)) value.Include(toShowRoot);
  if (value == PaintOptions_) return;
  // The previous set is kept so the owner's callbacks can compare which flags changed.
  TVTPaintOptions old = PaintOptions_;
  // The worker reads the filter and order options while it walks: stop it before they change.
  if (Owner_ && Owner_->RootNode()) Owner_->AboutToChangePaintOptions(old, value);
  PaintOptions_ = value;
  if (Owner_) Owner_->PaintOptionsChanged(old, value);
  if (Owner_ && Owner_->RootNode()) Owner_->ResumeValidation();
}

// Unlike paint and misc options, auto options are replaced without halting validation; the owner
// only gets the old and new set afterwards.
void TCustomLumivexTreeOptions::SetAutoOptions(TVTAutoOptions value) {
  if (value == AutoOptions_) return;
  TVTAutoOptions old = AutoOptions_;
  AutoOptions_ = value;
  if (Owner_) Owner_->AutoOptionsChanged(old, value);
}

// Same pattern as the auto options: store first, then report the old and new set to the owner if
// there is one.
void TCustomLumivexTreeOptions::SetSelectionOptions(TVTSelectionOptions value) {
  if (value == SelectionOptions_) return;
  TVTSelectionOptions old = SelectionOptions_;
  SelectionOptions_ = value;
  if (Owner_) Owner_->SelectionOptionsChanged(old, value);
}

void TCustomLumivexTreeOptions::SetMiscOptions(TVTMiscOptions value) {
  if (value == MiscOptions_) return;
  TVTMiscOptions old = MiscOptions_;
  if (Owner_ && Owner_->RootNode()) Owner_->HaltValidation();  // the worker reads toVariableNodeHeight
  MiscOptions_ = value;
  // The new set is stored before MiscOptionsChanged runs, so the owner sees the new value there,
  // and ResumeValidation comes last so the worker restarts with it.
  if (Owner_) Owner_->MiscOptionsChanged(old, value);
  if (Owner_ && Owner_->RootNode()) Owner_->ResumeValidation();
}

// Goes through dest's setters, so dest's owner is notified and the paint-option adjustment
// applies. Animation options use the plain setter and so trigger no owner callback.
void TCustomLumivexTreeOptions::AssignTo(TCustomLumivexTreeOptions& dest) const {
  dest.SetPaintOptions(PaintOptions_);
  dest.SetAnimationOptions(AnimationOptions_);
  dest.SetAutoOptions(AutoOptions_);
  dest.SetSelectionOptions(SelectionOptions_);
  dest.SetMiscOptions(MiscOptions_);
}

TCustomStringTreeOptions::TCustomStringTreeOptions(TBaseLumivexTree* owner)
    : TCustomLumivexTreeOptions(owner), StringOptions_({toAutoAcceptEditChange}) {}

// Only a change of toShowStaticText repaints; toggling toAutoAcceptEditChange alone just stores
// the new set. The repaint is skipped while the owner is loading or has no window handle.
void TCustomStringTreeOptions::SetStringOptions(TVTStringOptions value) {
  if (value == StringOptions_) return;
  TVTStringOptions old = StringOptions_;
  StringOptions_ = value;
  if (Owner_ && old.Contains(toShowStaticText) != value.Contains(toShowStaticText) && !Owner_->Loading() &&
      Owner_->HandleAllocated())
    Owner_->Invalidate();
}

void TCustomStringTreeOptions::AssignTo(TCustomLumivexTreeOptions& dest) const {
  // String options are copied only when dest is itself string options; for a plain options object
  // the cast yields null and only the base sets are copied.
  if (auto* s = dynamic_cast<TCustomStringTreeOptions*>(&dest)) s->SetStringOptions(StringOptions_);
  TCustomLumivexTreeOptions::AssignTo(dest);
}

// ---- scroll bar options ---------------------------------------------------------------------------------

TScrollBarOptions::TScrollBarOptions(TBaseLumivexTree* owner) : Owner_(owner) {}

// A change is applied by recreating the owner's window, which is skipped while loading, before a
// handle exists or without an owner.
void TScrollBarOptions::SetAlwaysVisible(bool value) {
  if (value == AlwaysVisible_) return;
  AlwaysVisible_ = value;
  if (Owner_ && !Owner_->Loading() && Owner_->HandleAllocated()) Owner_->RecreateWindow();
}

// Same recreate rule as SetAlwaysVisible; an unchanged style does nothing.
void TScrollBarOptions::SetScrollBars(TScrollStyle value) {
  if (value == ScrollBars_) return;
  ScrollBars_ = value;
  if (Owner_ && !Owner_->Loading() && Owner_->HandleAllocated()) Owner_->RecreateWindow();
}

// Visibility and scroll bar kind go through their setters and may each recreate the window, so one
// Assign can recreate it twice; the style and both increments are copied directly with no window
// work.
void TScrollBarOptions::Assign(const TScrollBarOptions& source) {
  SetAlwaysVisible(source.AlwaysVisible_);
  HorizontalIncrement = source.HorizontalIncrement;
  SetScrollBars(source.ScrollBars_);
  ScrollBarStyle_ = source.ScrollBarStyle_;
  VerticalIncrement = source.VerticalIncrement;
}

// ---- colours --------------------------------------------------------------------------------------------

TVTColors::TVTColors(TBaseLumivexTree* owner) : Owner_(owner) {
  // One entry per TVTColorIndex in enum order, so position 7, BorderColorIndex, gets clBtnFace;
  // the last two, the odd and even row colours, start as clNone.
  Colors_ = {clGrayText,  clHighlight, clHighlight, clHighlight, clGrayText,      clGrayText, clBtnFace,
             clBtnFace,   clWindowText, clHighlight, clBtnFace,  clHighlight,     clHighlight, clHighlight,
             clGrayText,  clHighlightText, clBtnFace, clNone,    clNone};
}

// Equal values return early. The border colour only triggers update() while every other index
// invalidates; neither happens without an owner, while loading or without a handle.
void TVTColors::SetColor(TVTColorIndex index, TColor value) {
  if (Colors_[index] == value) return;
  Colors_[index] = value;
  if (!Owner_ || Owner_->Loading() || !Owner_->HandleAllocated()) return;
  if (index == BorderColorIndex) Owner_->update();  // the frame
  else Owner_->Invalidate();
}

// The whole array is replaced at once with no per-index notification; a single Invalidate follows
// only if there is an owner and it is not inside an update block (UpdateCount 0).
void TVTColors::Assign(const TVTColors& source) {
  Colors_ = source.Colors_;
  if (Owner_ && Owner_->UpdateCount() == 0) Owner_->Invalidate();
}

// Background comes from the owner's brush colour; with no owner it falls back to clWindow.
TColor TVTColors::BackgroundColor() const { return Owner_ ? Owner_->BrushColor() : clWindow; }
// Without an owner or header the colour is clBtnText; a header colour of clDefault defers to
// NodeFontColor, which always returns clWindowText.
TColor TVTColors::HeaderFontColor() const {
  const TColor color = Owner_ && Owner_->Header() ? Owner_->Header()->FontColor() : clBtnText;
  return color == clDefault ? NodeFontColor() : color;
}
TColor TVTColors::NodeFontColor() const { return clWindowText; }

// clNone yields a default-constructed, invalid QColor and clDefault the palette's Base role.
// Colours with the clSystemColor bit pick a palette role from their low byte, and low bytes not
// listed get Window.
QColor ColorToQColor(TColor color, const QPalette& palette) {
  if (color == clNone) return {};
  if (color == clDefault) return palette.color(QPalette::Base);
  if (color & clSystemColor) {
    switch (color & 0xFF) {
      case 5: return palette.color(QPalette::Base);
      case 8: return palette.color(QPalette::Text);
      case 13: return palette.color(QPalette::Highlight);
      case 14: return palette.color(QPalette::HighlightedText);
      case 15: return palette.color(QPalette::Button);
      case 17: return palette.color(QPalette::Disabled, QPalette::Text);
      case 18: return palette.color(QPalette::ButtonText);
      default: return palette.color(QPalette::Window);
    }
  }
  // Plain colours hold red in the low byte, green in the next and blue in the third: 0x00FF8000
  // gives red 0x00, green 0x80, blue 0xFF.
  return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF), static_cast<int>((color >> 16) & 0xFF));
}

}  // namespace lumivex
