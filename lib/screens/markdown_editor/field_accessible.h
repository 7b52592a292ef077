#pragma once
// The editor field's accessible: GTK's text view accessible, whose text and offsets are those
// of the text as typed (BufferTextController): without the display breaks, and whole while a
// fill is still under way; and it tells of the text's changes, not the buffer's (FieldNotices).
// It answers the piece of text asked for, never the whole text unasked.

#include <glib-object.h>

namespace corvelo {

GType fieldAccessibleType();

}  // namespace corvelo
