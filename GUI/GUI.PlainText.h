#pragma once
// Texts that come from the user or the network (host names, addresses, reverse names, file names) are
// shown as plain text: never read as markup, and on one line where the control has room for one.
#include <string>

#include <QString>

class QFont;
class QMessageBox;
class QWidget;

namespace echoplot {

// The text between FIRST STRONG ISOLATE (U+2068) and POP DIRECTIONAL ISOLATE (U+2069): it takes its
// direction from its own first strong letter, and whatever direction marks it holds end inside it, so
// the text it is joined into keeps its order ("4.0.9.01" never stands for "10.9.0.4"). Every host or
// file name joined into other text goes through this.
QString Isolated(const QString& text);
std::string Isolated(const std::string& utf8);

// The text with every control character (line breaks and tabs included) replaced by a space.
QString OneLineText(const QString& text);
// OneLineText, shortened with an ellipsis at the end to fit `width` pixels in `font`.
QString ElidedLine(const QString& text, const QFont& font, int width);

// A probe's local error (no permitted ICMP socket, ...) as the engine gives it, in the language in force;
// the system's own reason inside it stays as the system gave it.
QString LocalErrorText(const std::string& text);

// Marks a control whose text is the user's or the network's (a host's name, a title built from it):
// the window translation, which passes the program's own captions through the language table, leaves
// it alone. Edits and editable combo boxes are left alone without a mark.
void MarkUserText(QWidget* control);
bool IsUserText(const QWidget* control);

// A modal error box whose text (a failure message, which may quote file, host or database names) is shown
// as plain text. `objectName` names the box for whoever looks for it.
void ShowPlainError(QWidget* parent, const QString& caption, const QString& text, const QString& objectName = {});

// Opens the web page `address` with the desktop's browser and returns at once. When the system could not
// start the program that shows it (the process limit, no such program), or that program ends in failure
// later (it found no browser), says so in a box titled `caption` and on stderr.
void OpenWebPage(QWidget* parent, const QString& caption, const char* address);

// Makes a message box wide enough for its caption in a window manager's title bar, beside the window
// menu and the buttons there; a box sized for a short text would show its caption cut ("Impo…Hosts").
void FitCaption(QMessageBox& box);

}  // namespace echoplot
