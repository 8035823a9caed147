#pragma once
// Access keys in captions: "&File" underlines F and Alt+F chooses it; "&&" is a plain "&". Japanese,
// Chinese and Korean captions carry the Latin key in brackets after the text: "ファイル(&F)".
#include <QChar>
#include <QString>

namespace echoplot {

// The access key of a caption, upper-cased; a null character when it has none.
QChar AccessKeyOf(const QString& caption);
// The number of access keys in a caption ("&&" counts as none).
int AccessKeyCount(const QString& caption);
// The caption as shown where access keys do not work (tool buttons, tool tips): a key in brackets
// after the text goes whole, a single "&" goes, "&&" becomes "&". Anything else, "..." included, stays.
QString RemoveAccessKey(const QString& caption);

}  // namespace echoplot
