#pragma once

#include <memory>

class QWidget;
class VLVideo;

// What the sidebar editors share.
namespace VLEditorSupport {
// The video may be changed: VLVideo::changeRefusal, the rule D-Bus and the
// drops follow too.
bool canEditVideo(const std::shared_ptr<VLVideo> &video);
// For an editor's destructor: an edit in progress is written while the
// editor is still whole, then the controls' last signals are silenced.
void finishEditing(QWidget *editor);
// Before a sheet or an editor reads its values: the field being edited
// inside `scope` ends its editing as if the focus had left it, however the
// button was activated (a click moves the focus, a key or an accessibility
// action does not). The focus then returns to it when it is still shown.
void commitEditing(QWidget *scope);
} // namespace VLEditorSupport
