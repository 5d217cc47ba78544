// The window model shared by both targets; drawing and the loop live in the
// target's own file.
#include "platform/Window.h"

namespace plat::ui {

void Label::SetCaption(std::string caption) {
  caption_ = std::move(caption);
  Fit();
  owner_.LabelChanged(*this);
}

void Label::SetLeft(int left) {
  left_ = left;
  owner_.LabelChanged(*this);
}

void Label::SetTop(int top) {
  top_ = top;
  owner_.LabelChanged(*this);
}

void Label::SetFontColor(Color color) {
  color_ = color;
  owner_.LabelChanged(*this);
}

void Label::SetFontSize(int points) {
  fontSize_ = points;
  Fit();
  owner_.LabelChanged(*this);
}

void Label::SetFixedSize(int width, int height) {
  autoSize_ = false;
  width_ = width;
  height_ = height;
  owner_.LabelChanged(*this);
}

void Label::Fit() {
  if (!autoSize_) return;
  width_ = owner_.MeasureWidth(caption_, fontSize_);
  height_ = owner_.MeasureHeight(fontSize_);
}

Label& Form::AddLabel() {
  // The form owns its labels for its whole life; their constructor is private.
  labels_.push_back(std::unique_ptr<Label>(new Label(*this)));
  Label& label = *labels_.back();
  label.Fit();
  LabelChanged(label);
  return label;
}

namespace app {
std::string ErrorBoxText(std::string_view message) {
  std::string text(message);
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
  return text;
}
}  // namespace app

}  // namespace plat::ui
