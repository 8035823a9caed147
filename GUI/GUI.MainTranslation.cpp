// Window translation and the Language menu of the main window. Windows are built with English texts;
// the main window translates itself on every show and every other window each time it is shown or
// hidden (an application-wide event filter), by passing each text through the language object.
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTabBar>
#include <QTranslator>

#include "Common/Common.Lang.h"
#include "Core/Core.Settings.h"
#include "GUI/GUI.AccessKeys.h"
#include "GUI/GUI.CommonTree.h"
#include "GUI/GUI.Main.h"
#include "GUI/GUI.FileErrors.h"
#include "GUI/GUI.PlainText.h"
#include "Lumivex/Lumivex.Header.h"

namespace echoplot {
namespace {

// What Qt shows for an action without an icon text or tool tip of its own: the caption without "..."
// and without any "&", trimmed.
QString QtDerivedText(QString text) {
  text.remove(QStringLiteral("..."));
  text.remove(QLatin1Char('&'));
  return text.trimmed();
}

// The translation of a window text. Captions with an access key ("&File") are source texts of their
// own, so that every language gives its key. One that the language table does not hold as written is
// looked up without its "&"; when that has a translation the translation is used (without a key),
// otherwise the text stays as it is.
QString TranslateText(const QString& text) {
  if (text.isEmpty()) return text;
  const std::string source = text.toStdString();
  const std::string direct = Lang().Translate(source);
  if (direct != source) return QString::fromStdString(direct);
  if (!text.contains(QLatin1Char('&'))) return text;
  QString plain = text;
  plain.replace(QStringLiteral("&&"), QStringLiteral("\x01")).remove(QLatin1Char('&')).replace(QStringLiteral("\x01"), QStringLiteral("&"));
  const std::string plainSource = plain.toStdString();
  const std::string translated = Lang().Translate(plainSource);
  return translated != plainSource ? QString::fromStdString(translated) : text;
}

// Sets a text only when its translation differs, so that an untouched text raises no change signal.
template <typename Get, typename Set>
void TranslateProperty(Get get, Set set) {
  const QString text = get();
  const QString translated = TranslateText(text);
  if (translated != text) set(translated);
}

// Whether a top-level widget is a form: menus, drop-down lists and tool tips are not.
bool IsForm(const QWidget* widget) {
  return widget->isWindow() && qobject_cast<const QMenu*>(widget) == nullptr && widget->windowType() != Qt::Popup &&
         !widget->inherits("QTipLabel");
}

}  // namespace

QString QtCatalogueCode(const std::string& languageName) {
  // Qt's own catalogues as Debian ships them. Portuguese takes the Brazilian one (the same language in
  // another spelling); Norwegian Bokmål has none (Qt's "nn" is Nynorsk, a written language of its own),
  // nor have Swedish, Romanian, Slovenian and Greek: they stay English.
  static const struct {
    const char* Name;
    const char* Code;
  } kCodes[] = {
      {"Russian", "ru"},   {"French", "fr"},    {"Spanish", "es"},   {"Italian", "it"},
      {"Portuguese", "pt_BR"}, {"Polish", "pl"}, {"German", "de"},    {"Dutch", "nl"},
      {"Danish", "da"},    {"Finnish", "fi"},   {"Czech", "cs"},     {"Hungarian", "hu"},
      {"Bulgarian", "bg"}, {"Slovak", "sk"},    {"Turkish", "tr"},   {"Ukrainian", "uk"},
      {"Japanese", "ja"},  {"Korean", "ko"},    {"Chinese (Simplified)", "zh_CN"},
      {"Chinese (Traditional)", "zh_TW"},
  };
  for (const auto& row : kCodes)
    if (languageName == row.Name) return QString::fromLatin1(row.Code);
  return {};
}

bool InstallQtTranslations(const std::string& languageName, const QString& folder) {
  static QTranslator* installed = nullptr;  // child of the application object
  if (installed != nullptr) {
    QCoreApplication::removeTranslator(installed);
    delete installed;
    installed = nullptr;
  }
  const QString code = QtCatalogueCode(languageName);
  if (code.isEmpty()) return false;
  auto translator = std::make_unique<QTranslator>(QCoreApplication::instance());
  const QString from = folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folder;
  // Without the catalogue (the package is missing) Qt's texts stay English.
  if (!translator->load(QStringLiteral("qtbase_") + code, from)) return false;
  if (!QCoreApplication::installTranslator(translator.get())) return false;
  installed = translator.release();
  return true;
}

void SetApplicationNames() { QCoreApplication::setApplicationName(QStringLiteral("Echoplot")); }

bool TfmMain::eventFilter(QObject* watched, QEvent* event) {
  if ((event->type() == QEvent::Show || event->type() == QEvent::Hide) && watched != this && watched->isWidgetType()) {
    auto* widget = static_cast<QWidget*>(watched);
    if (IsForm(widget)) {
      try {
        FormVisibleChanging(widget);
      } catch (const std::exception& e) {
        qWarning("Echoplot: a window could not be translated: %s", e.what());
      }
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void TfmMain::FormVisibleChanging(QWidget* form) {
  if (form != nullptr) TranslateComponentTree(form);
}

void TfmMain::TranslateComponentTree(QObject* component) {
  // The Language menu keeps its caption and the language names as written.
  if (component == nullptr || component == mmiLanguage) return;
  TranslateComponent(component);
  const QObjectList children = component->children();  // a copy: the walk changes no ownership
  for (QObject* child : children) TranslateComponentTree(child);
}

void TfmMain::TranslateComponent(QObject* component) {
  if (auto* action = qobject_cast<QAction*>(component)) {
    // Menu items are actions here; a submenu's caption is the text of its menu action.
    if (mmiLanguage != nullptr && (action == mmiLanguage->menuAction() || action->parent() == mmiLanguage)) return;
    // Qt derives a tool button's text and a missing tool tip from the caption by dropping each "&":
    // "追加(&A)" would show as "追加(A)". Both are set from the caption without its key instead.
    const bool derivedTip = action->toolTip() == QtDerivedText(action->text());
    TranslateProperty([action] { return action->text(); }, [action](const QString& t) { action->setText(t); });
    TranslateProperty([action] { return action->statusTip(); },
                      [action](const QString& t) { action->setStatusTip(t); });
    const QString shown = RemoveAccessKey(action->text());
    if (!action->text().isEmpty() && action->iconText() != shown) action->setIconText(shown);
    if (derivedTip) {
      if (!action->text().isEmpty() && action->toolTip() != shown) action->setToolTip(shown);
    } else {
      TranslateProperty([action] { return action->toolTip(); }, [action](const QString& t) { action->setToolTip(t); });
    }
    return;
  }
  if (!component->isWidgetType()) return;
  auto* widget = static_cast<QWidget*>(component);
  // What the user typed or the program shows of the user's data is never translated: a host named
  // "Loss" stays "Loss" in every language.
  if (IsUserText(widget)) return;
  if (auto* tree = dynamic_cast<TLumivexStringTree*>(widget)) {
    // The column captions are the tree's own texts, not child widgets: one bracket for all of them.
    lumivex::TLumivexTreeColumns* columns = tree->Header()->Columns();
    columns->BeginUpdate();
    for (int i = 0; i < columns->Count(); ++i) {
      lumivex::TLumivexTreeColumn* column = columns->ColumnAt(i);
      TranslateProperty([column] { return column->Text(); }, [column](const QString& t) { column->SetText(t); });
    }
    columns->EndUpdate();
  }
  auto* combo = qobject_cast<QComboBox*>(widget);
  if (combo != nullptr && !combo->isEditable()) {  // an editable one holds the user's entries
    const int selected = combo->currentIndex();
    for (int i = 0; i < combo->count(); ++i)
      TranslateProperty([combo, i] { return combo->itemText(i); },
                        [combo, i](const QString& t) { combo->setItemText(i, t); });
    if (combo->currentIndex() != selected) combo->setCurrentIndex(selected);
  }
  if (auto* tabs = qobject_cast<QTabBar*>(widget)) {
    for (int i = 0; i < tabs->count(); ++i)
      TranslateProperty([tabs, i] { return tabs->tabText(i); }, [tabs, i](const QString& t) { tabs->setTabText(i, t); });
  }
  if (widget->isWindow())
    TranslateProperty([widget] { return widget->windowTitle(); },
                      [widget](const QString& t) { widget->setWindowTitle(t); });
  if (auto* label = qobject_cast<QLabel*>(widget))
    TranslateProperty([label] { return label->text(); }, [label](const QString& t) { label->setText(t); });
  else if (auto* button = qobject_cast<QAbstractButton*>(widget))
    TranslateProperty([button] { return button->text(); }, [button](const QString& t) { button->setText(t); });
  else if (auto* group = qobject_cast<QGroupBox*>(widget))
    TranslateProperty([group] { return group->title(); }, [group](const QString& t) { group->setTitle(t); });
  else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    // Only the hint: the content is the user's.
    TranslateProperty([edit] { return edit->placeholderText(); },
                      [edit](const QString& t) { edit->setPlaceholderText(t); });
  }
}

void TfmMain::BuildLanguageMenu() {
  if (mmiLanguage == nullptr) return;
  // The caption reads "Language" in every language, so that anyone finds it; only its access key is
  // the language's: a keyboard without Latin letters cannot type "L" ("Language (&Γ)" in Greek).
  mmiLanguage->setTitle(QString::fromStdString(Lang().Translate("&Language")));
  mmiLanguage->clear();
  for (QActionGroup* group : mmiLanguage->findChildren<QActionGroup*>(Qt::FindDirectChildrenOnly)) delete group;
  std::vector<std::string> names;
  Lang().GetLanguageNames(names);
  auto* group = new QActionGroup(mmiLanguage);
  group->setExclusive(true);
  for (const std::string& name : names) {
    auto* item = new QAction(QString::fromStdString(name), mmiLanguage);
    item->setCheckable(true);
    item->setChecked(name == Lang().LanguageName());
    group->addAction(item);
    connect(item, &QAction::triggered, this, [this, item] {
      try {
        LanguageMenuClick(item);
      } catch (const std::exception& e) {
        BuildLanguageMenu();  // the tick follows the language in force
        ShowPlainError(this, QStringLiteral("Echoplot"), CommandFailureText(e));
      }
    });
    mmiLanguage->addAction(item);
  }
}

void TfmMain::LanguageMenuClick(QAction* item) {
  const std::string name = item->text().toStdString();
  if (name == Lang().LanguageName()) return;
  Lang().SetLanguage(name);
  InstallQtTranslations(Lang().LanguageName());
  Settings().SetString("LANGUAGE", Lang().LanguageName());
  Settings().Save();
  QMessageBox question(QMessageBox::Question, QStringLiteral("Echoplot"),
                       QString::fromStdString(Lang().Translate("Your changes will take effect after a restart. Restart now?")),
                       QMessageBox::Ok | QMessageBox::Cancel, this);
  question.setObjectName(QStringLiteral("RestartQuestion"));
  if (question.exec() == QMessageBox::Ok && RestartApplication) {
    try {
      RestartApplication();
      return;
    } catch (const std::exception& e) {
      // The system refused the new process (a process limit) or its start failed: the language is
      // stored already and the program goes on as it is.
      qWarning("Echoplot: the restart failed: %s", e.what());
      ShowPlainError(this, QStringLiteral("Echoplot"),
                     QString::fromStdString(Lang().Translate(
                         "Echoplot could not be restarted. The new language takes effect when Echoplot is next "
                         "started.")),
                     QStringLiteral("RestartFailure"));
    }
  }
  BuildLanguageMenu();
}

}  // namespace echoplot
