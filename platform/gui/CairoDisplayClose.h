#pragma once
// Closing an X connection that cairo drew on.
//
// Cairo loses two of a connection's records when it closes, each after the
// program has let go of everything it made there:
// - the connection's own record: every font that showed glyphs on the
//   connection holds a reference to it, and the close frees the fonts
//   without giving their references back;
// - the bookkeeping of an image upload through shared memory that still
//   waited for the server's word: the close frees the queue, not the
//   entries in it.
// Left as they are, both would be unreachable for the rest of the process,
// which is what leak checking exists to report.

typedef struct _XDisplay Display;

namespace platform::gui {

// Lets cairo reap its finished uploads, closes the connection, and keeps the
// connection's record reachable for the rest of the process when anything
// still holds it. A surface the program never destroyed is not kept with it:
// the close finishes such a surface and unlinks it from the record.
void CloseDisplayCairoDrewOn(Display* display);

}  // namespace platform::gui
