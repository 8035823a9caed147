// Access keys in every language: the language files give every caption that has a key in English one
// of its own (written "ファイル(&F)" in Japanese, Korean and Chinese), and in the built window no two
// items of one menu or message box share a key. Both walk whatever the files and menus hold, so new
// captions are checked as they come.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "Common/Common.Lang.h"
#include "Core/Core.HostManager.h"
#include "Core/Core.Storage.h"
#include "GUI/GUI.AccessKeys.h"
#include "GUI/GUI.Main.h"
#include "support/main_support.h"

namespace echoplot {
namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

bool IsEastAsian(const std::string& language) {
  return language == "Japanese" || language == "Korean" || language.rfind("Chinese", 0) == 0;
}

// A key as a menu hears it: with its accents folded ("Έ" needs a dead key first, and what arrives is
// Ε), in upper case ("ı" is I).
QChar FoldedKey(QChar key) {
  const QString decomposed = QString(key).normalized(QString::NormalizationForm_D);
  return decomposed.isEmpty() ? key.toUpper() : decomposed.at(0).toUpper();
}

// The letters that each language's usual keyboard types with one key (no dead key, no AltGr), and
// digits. An open menu matches the letter a key types, so a Greek or Cyrillic keyboard never reaches
// a Latin key there; Japanese, Korean and Chinese are typed through Latin keys.
QString OneKeyLetters(const std::string& language) {
  static const std::map<std::string, const char*> letters = {
      {"Russian", "АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ"},
      {"Ukrainian", "АБВГДЕЄЖЗИІЇЙКЛМНОПРСТУФХЦЧШЩЬЮЯ"},
      {"Bulgarian", "АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЬЮЯ"},
      {"Greek", "ΑΒΓΔΕΖΗΘΙΚΛΜΝΞΟΠΡΣΤΥΦΧΨΩ"},
      {"German", "ÄÖÜ"},
      {"French", "ÀÇÈÉÙ"},
      {"Italian", "ÀÈÉÌÒÙ"},
      {"Spanish", "ÑÇ"},
      {"Portuguese", "Ç"},
      {"Swedish", "ÅÄÖ"},
      {"Finnish", "ÅÄÖ"},
      {"Norwegian", "ÅÆØ"},
      {"Danish", "ÅÆØ"},
      {"Czech", "ĚŠČŘŽÝÁÍÉŮÚ"},
      {"Slovak", "ĽŠČŤŽÝÁÍÉÚÄŇÔ"},
      {"Hungarian", "ÖÜÓŐÚÉÁŰÍ"},
      {"Romanian", "ĂÂÎȘȚ"},
      {"Slovenian", "ČŠŽĆĐ"},
      {"Turkish", "ÇĞÖŞÜ"},  // the ı key gives I; İ (from the i key) is heard as I, never as İ
  };
  const bool latinKeyboard = language != "Russian" && language != "Ukrainian" && language != "Bulgarian" &&
                             language != "Greek";
  const auto it = letters.find(language);
  return QStringLiteral("0123456789") + (latinKeyboard ? QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ") : QString()) +
         (it == letters.end() ? QString() : QString::fromUtf8(it->second));
}

std::vector<std::string> Languages() {
  std::vector<std::string> names;
  Lang().GetLanguageNames(names);
  return names;
}

TEST(AccessKeys, KeyHelpers) {
  const struct {
    const char* Caption;
    QChar Key;
    int Count;
    const char* Shown;
  } cases[] = {
      {"&File", QLatin1Char('F'), 1, "File"},
      {"E&xit", QLatin1Char('X'), 1, "Exit"},
      {"Save && &quit", QLatin1Char('Q'), 1, "Save & quit"},
      {"Tom && Jerry", QChar(), 0, "Tom & Jerry"},
      {"ファイル(&F)", QLatin1Char('F'), 1, "ファイル"},
      {"Import (&I)...", QLatin1Char('I'), 1, "Import..."},
      {"&Über", QChar(0xDC), 1, "Über"},
      {"Plain", QChar(), 0, "Plain"},
  };
  for (const auto& c : cases) {
    const QString caption = QString::fromUtf8(c.Caption);
    EXPECT_EQ(AccessKeyOf(caption), c.Key) << c.Caption;
    EXPECT_EQ(AccessKeyCount(caption), c.Count) << c.Caption;
    EXPECT_EQ(RemoveAccessKey(caption), QString::fromUtf8(c.Shown)) << c.Caption;
  }
}

// Every caption with a key in English has exactly one in every language, East Asian ones as "(&X)" at
// the end with a Latin letter or digit; a text without a key in English gets none in any language.
TEST(AccessKeys, EveryLanguageFileGivesEveryKeyedCaptionAKey) {
  const TLanguage::TTranslationTable* english = Lang().FindTable("English");
  ASSERT_NE(english, nullptr);
  int keyed = 0;
  static const QRegularExpression eastAsian(QStringLiteral("\\(&[A-Z0-9]\\)$"));
  for (const std::string& language : Languages()) {
    const TLanguage::TTranslationTable* table = Lang().FindTable(language);
    ASSERT_NE(table, nullptr) << language;
    for (const auto& [source, englishText] : *english) {
      const auto it = table->find(source);
      if (it == table->end()) continue;  // a missing text is the completeness test's business
      const QString translation = Q(it->second);
      if (AccessKeyCount(Q(source)) == 0) {
        EXPECT_EQ(AccessKeyCount(translation), 0) << language << ": \"" << source << "\" has no key in English";
        continue;
      }
      ++keyed;
      EXPECT_EQ(AccessKeyCount(translation), 1) << language << ": \"" << source << "\" = \"" << it->second << "\"";
      const QChar key = AccessKeyOf(translation);
      EXPECT_TRUE(key.isNull() || OneKeyLetters(language).contains(key))
          << language << ": \"" << it->second << "\" has a key that the language's keyboard types only with "
          << "a dead key or AltGr";
      if (IsEastAsian(language)) {
        EXPECT_TRUE(eastAsian.match(translation).hasMatch())
            << language << ": \"" << it->second << "\" should end in (&" << AccessKeyOf(Q(source)).toLatin1() << ")";
      }
    }
  }
  EXPECT_GT(keyed, 26 * 20) << "the menus' captions carry their keys";
}

// Each language's window: every menu item, menu title and message-box button that has a key in English
// keeps one (the translation step must not drop the "&"), and within one menu no two share a key, keys
// compared as the menu hears them (accents folded: "Έ" and "Ε" are one key).
class AccessKeysInWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::UseTemporaryDataFolder(); }

  void SetUp() override {
    ASSERT_TRUE(Folder.isValid());
    Db = std::make_unique<TEchoplotDB>(Folder.filePath(QStringLiteral("hosts.db")).toStdString());
    THostManagerServices services;
    services.Clock = &Clock;
    services.MakeProvider = [this] { return Net.MakeProvider(); };
    services.Db = [this]() -> TSQLiteDBEx& { return *Db; };
    Manager = std::make_unique<THostManager>(std::move(services));
  }
  void TearDown() override {
    Lang().SetLanguage("English");
    InstallQtTranslations("English");
  }

  // menu object name (the menu bar as "mmMain") -> item object name or position -> caption
  using TCaptions = std::map<QString, std::map<QString, QString>>;

  TCaptions CaptionsIn(const std::string& language) {
    Lang().SetLanguage(language);
    InstallQtTranslations(language);
    TfmMain window(*Manager);
    window.show();
    TCaptions result;
    const auto add = [&result](const QString& menu, const QList<QAction*>& actions) {
      int position = 0;
      for (QAction* action : actions) {
        ++position;
        if (action->isSeparator() || !action->isVisible() || action->text().isEmpty()) continue;
        const QString key = action->menu() != nullptr ? action->menu()->objectName()
                                                      : action->objectName().isEmpty() ? QString::number(position)
                                                                                       : action->objectName();
        result[menu][key] = action->text();
      }
    };
    add(QStringLiteral("mmMain"), window.menuBar()->actions());
    for (QMenu* menu : window.findChildren<QMenu*>())
      if (menu != window.LanguageMenu()) add(menu->objectName(), menu->actions());
    // A question box as the commands ask it: its buttons are translated when it is shown.
    QMessageBox box(QMessageBox::Question, QStringLiteral("Echoplot"), QStringLiteral("?"),
                    QMessageBox::Yes | QMessageBox::No, &window);
    box.show();
    for (QAbstractButton* button : box.buttons()) result[QStringLiteral("question box")][button->objectName() + QString::number(box.standardButton(button))] = button->text();
    box.hide();
    window.hide();
    return result;
  }

  QTemporaryDir Folder;
  test::TFakeNetwork Net;
  test::TFastClock Clock;
  std::unique_ptr<TEchoplotDB> Db;
  std::unique_ptr<THostManager> Manager;
};

TEST_F(AccessKeysInWindow, EveryMenuKeepsItsKeysAndNoTwoItemsShareOne) {
  const TCaptions english = CaptionsIn("English");
  ASSERT_TRUE(english.count(QStringLiteral("mmiFile")) && english.count(QStringLiteral("pmHost")));
  for (const std::string& language : Languages()) {
    const TCaptions captions = language == "English" ? english : CaptionsIn(language);
    for (const auto& [menu, items] : english) {
      std::map<QChar, QString> used;
      for (const auto& [item, englishCaption] : items) {
        const auto found = captions.find(menu);
        ASSERT_NE(found, captions.end()) << language << ": menu " << menu.toStdString();
        const auto caption = found->second.find(item);
        ASSERT_NE(caption, found->second.end()) << language << ": " << menu.toStdString() << " " << item.toStdString();
        const QString text = caption->second;
        if (AccessKeyCount(englishCaption) == 0) continue;
        const QChar key = AccessKeyOf(text);
        EXPECT_FALSE(key.isNull()) << language << ": \"" << text.toStdString() << "\" in " << menu.toStdString()
                                   << " lost its key";
        if (key.isNull()) continue;
        EXPECT_TRUE(OneKeyLetters(language).contains(key))
            << language << ": \"" << text.toStdString() << "\" in " << menu.toStdString()
            << " has a key that the language's keyboard does not type with one key";
        const auto [other, added] = used.emplace(FoldedKey(key), text);
        EXPECT_TRUE(added) << language << ": \"" << text.toStdString() << "\" and \"" << other->second.toStdString()
                           << "\" in " << menu.toStdString() << " share the key " << QString(key).toStdString();
      }
    }
  }
}

}  // namespace
}  // namespace echoplot
