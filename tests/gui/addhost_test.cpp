// The host dialog on its own: the OK button follows the address, the input checks and their messages,
// and what the dialog reads from and writes into a host.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>

#include "Core/Core.Host.h"
#include "GUI/GUI.AddHost.h"
#include "support/main_support.h"

namespace echoplot {
namespace {

// Shared by both suites in this file: AddHostValidationTest derives from it, so its suite also
// gets the temporary data folder, which gtest sets up once before the suite's first test.
class AddHostDialogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::UseTemporaryDataFolder(); }
};

// The blanks are empty text, one space, and a tab with spaces, and OK stays disabled for each; "
// a" enables it, so the dialog checks the address with its outer blanks removed rather than its
// raw length.
TEST_F(AddHostDialogTest, OkIsEnabledOnlyWithANonBlankAddress) {
  TfmAddHost dialog(nullptr);
  EXPECT_FALSE(dialog.btOK->isEnabled());
  for (const char* blank : {"", " ", "\t  "}) {
    dialog.leAddress->setText(QString::fromUtf8(blank));
    EXPECT_FALSE(dialog.btOK->isEnabled()) << "address \"" << blank << "\"";
  }
  dialog.leAddress->setText(QStringLiteral("  a"));
  EXPECT_TRUE(dialog.btOK->isEnabled());
  // isVisibleTo(&dialog) asks whether the panel would show if the dialog were shown, so it works
  // although this dialog is never shown.
  EXPECT_FALSE(dialog.pnCustomSettings->isVisibleTo(&dialog)) << "the thresholds start hidden";
}

// One row of the table below: its fields fill the controls, and Message and Focus give the
// expected outcome. Name comes last with a default, so only the display-name row has to give it.
struct TValidationCase {
  const char* Why;
  const char* Address;
  bool Custom;
  int Good, Degraded, Critical;  // milliseconds
  const char* Message;           // nullptr: accepted
  const char* Focus;             // object name of the control that gets the focus
  const char* Name = "";         // the display name
};

// gtest finds this overload by argument-dependent lookup and prints the case's Why in failure
// output instead of the struct's raw bytes.
void PrintTo(const TValidationCase& c, std::ostream* os) { *os << c.Why; }

class AddHostValidationTest : public AddHostDialogTest, public ::testing::WithParamInterface<TValidationCase> {};

// Fills every control from the case and then calls ValidateInput directly, so its return value can
// be checked alongside the box it raised and the control it focused.
TEST_P(AddHostValidationTest, ReportsTheFirstErrorAndFocusesItsControl) {
  const TValidationCase& c = GetParam();
  TfmAddHost dialog(nullptr);
  dialog.show();
  dialog.leAddress->setText(QString::fromUtf8(c.Address));
  dialog.leDisplayName->setText(QString::fromUtf8(c.Name));
  dialog.cbUseCustomSettings->setChecked(c.Custom);
  dialog.seThresholdGood->setValue(c.Good);
  dialog.seThresholdDegraded->setValue(c.Degraded);
  dialog.seThresholdCritical->setValue(c.Critical);

  QString caption, text;
  // Answers the box that ValidateInput opens. The ASSERT_NE returns only from this lambda, and the
  // OK click closes the box so that ValidateInput can return.
  test::TModalHandler handler([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    caption = box->windowTitle();
    text = box->text();
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    box->button(QMessageBox::Ok)->click();
  });
  const bool valid = dialog.ValidateInput();
  // An accepted entry must raise no box, and focus is not checked then, which is why those rows
  // give an empty Focus.
  if (c.Message == nullptr) {
    EXPECT_TRUE(valid);
    EXPECT_FALSE(handler.Handled()) << "no message box";
    return;
  }
  EXPECT_FALSE(valid);
  EXPECT_EQ(caption, QStringLiteral("Validation Error"));
  EXPECT_EQ(text, QString::fromUtf8(c.Message));
  ASSERT_NE(dialog.focusWidget(), nullptr);
  EXPECT_EQ(dialog.focusWidget()->objectName(), QString::fromLatin1(c.Focus));
}

// The last row repeats Good equal to Degraded (200 and 200) with custom settings off and is
// accepted, so thresholds are compared only when cbUseCustomSettings is checked. Equal values fail
// the strict order: 200 < 200 and 500 < 500 are both false.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddHostValidationTest,
    ::testing::Values(
        TValidationCase{"blank address", "   ", false, 50, 200, 500, "Please enter an address or hostname.", "leAddress"},
        TValidationCase{"inner space", "192.0.2.1 x", false, 50, 200, 500, "Address cannot contain spaces.", "leAddress"},
        TValidationCase{"neither an address nor a host name", "192.0.2.256", false, 50, 200, 500,
                        "The address is neither an IP address nor a valid host name.", "leAddress"},
        TValidationCase{"an IPv6 address with interface index 0", "fe80::1%0", false, 50, 200, 500,
                        "The address is an IPv6 address with an invalid interface (zone): give an interface name or "
                        "an index from 1 to 4294967295 after the percent sign.",
                        "leAddress"},
        TValidationCase{"a short IPv4 form with a leading zero", "0177.1", false, 50, 200, 500,
                        "A part of this IPv4 address has a leading zero: write the address as four decimal numbers, "
                        "or leave out the leading zeros.",
                        "leAddress"},
        TValidationCase{"underscores as the resolver takes them", "_gateway", false, 50, 200, 500, nullptr, ""},
        TValidationCase{"a short IPv4 form", "127.1", false, 50, 200, 500, nullptr, ""},
        TValidationCase{"a name a name service may know", "printer!2.lan", false, 50, 200, 500, nullptr, ""},
        TValidationCase{"a zone-scoped link-local address", "fe80::1%lo", false, 50, 200, 500, nullptr, ""},
        TValidationCase{"a line break pasted into the address", "192.0.2.1\n192.0.2.2", false, 50, 200, 500,
                        "The address contains control characters, text direction characters or invalid text.",
                        "leAddress"},
        TValidationCase{"a right-to-left override in the display name", "192.0.2.1", false, 50, 200, 500,
                        "The display name contains control characters, text direction characters or invalid text.",
                        "leDisplayName", "\xE2\x80\xAE" "evil"},
        TValidationCase{"an internationalised name is a host name", "b\xC3\xBC" "cher.example", false, 50, 200, 500,
                        nullptr, ""},
        TValidationCase{"outer blanks are trimmed without a message", "  192.0.2.1 \t", false, 50, 200, 500, nullptr, ""},
        TValidationCase{"good equal to degraded", "192.0.2.1", true, 200, 200, 500,
                        "Good threshold must be less than Degraded threshold.", "seThresholdGood"},
        TValidationCase{"degraded equal to critical", "192.0.2.1", true, 50, 500, 500,
                        "Degraded threshold must be less than Critical threshold.", "seThresholdDegraded"},
        TValidationCase{"thresholds are not compared without custom settings", "192.0.2.1", false, 200, 200, 500,
                        nullptr, ""}),
    [](const ::testing::TestParamInfo<TValidationCase>& info) {
      // gtest allows only letters, digits and underscores in parameter names, so every other
      // character of Why becomes '_': "blank address" gives "blank_address". Because each Why is
      // distinct, the names stay unique.
      std::string name;
      // The cast to unsigned char keeps std::isalnum defined for bytes above 127.
      for (const char* p = info.param.Why; *p != 0; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

// An address and custom settings make LoadFromHost enable OK and show the threshold panel.
// Thresholds stored as 0 appear as 50 and 500, while 300 appears as stored.
TEST_F(AddHostDialogTest, ReadsAndWritesHostFields) {
  TfmAddHost dialog(nullptr);
  THost host;
  host.Address = "192.0.2.7";
  host.DisplayName = "Seven";
  host.UseCustomSettings = true;
  host.ThresholdGood = 0;  // 0: the global value shows
  host.ThresholdDegraded = 300;
  host.ThresholdCritical = 0;
  dialog.LoadFromHost(host);
  EXPECT_TRUE(dialog.btOK->isEnabled());
  EXPECT_TRUE(dialog.pnCustomSettings->isVisibleTo(&dialog));
  EXPECT_EQ(dialog.seThresholdGood->value(), 50);
  EXPECT_EQ(dialog.seThresholdDegraded->value(), 300);
  EXPECT_EQ(dialog.seThresholdCritical->value(), 500);

  // Saving removes outer blanks from both fields: the leading space and trailing tab leave the
  // address, and the spaces leave "Eight".
  dialog.leAddress->setText(QStringLiteral(" 192.0.2.8\t"));
  dialog.leDisplayName->setText(QStringLiteral("  Eight "));
  dialog.SaveToHost(host);
  EXPECT_EQ(host.Address, "192.0.2.8");
  // The Unicode form, its xn-- ASCII form and an upper-case form all save as the same lower-case
  // Unicode address, so one name is stored one way however it is typed.
  for (const char* form : {"b\xC3\xBC" "cher.example", "xn--bcher-kva.example", "B\xC3\x9C" "CHER.example"}) {
    dialog.leAddress->setText(QString::fromUtf8(form));
    dialog.SaveToHost(host);
    EXPECT_EQ(host.Address, "b\xC3\xBC" "cher.example") << "stored and shown in Unicode, entered as " << form;
  }
  // Reset because the loop left the internationalised name in the edit box.
  dialog.leAddress->setText(QStringLiteral("192.0.2.8"));
  dialog.SaveToHost(host);
  EXPECT_EQ(host.DisplayName, "Eight");
  // Good showed 50 after loading a 0, so saving with custom settings on writes 50, not the 0 the
  // host held.
  EXPECT_EQ(host.ThresholdGood, 50);
  EXPECT_EQ(host.ThresholdDegraded, 300);

  // Without custom settings the host gets 0 for all three, whatever the spin edits hold.
  dialog.cbUseCustomSettings->setChecked(false);
  dialog.SaveToHost(host);
  EXPECT_FALSE(host.UseCustomSettings);
  EXPECT_EQ(host.ThresholdGood, 0);
  EXPECT_EQ(host.ThresholdDegraded, 0);
  EXPECT_EQ(host.ThresholdCritical, 0);
}

// Each label starts with a filled-square character and carries its colour in the WindowText
// palette role. QColor::name() gives lower-case #rrggbb text, which is why the expected colours
// are written that way.
TEST_F(AddHostDialogTest, ThresholdLabelsAreColouredSquares) {
  TfmAddHost dialog(nullptr);
  struct {
    QLabel* Label;
    const char* Text;
    const char* Color;
  } rows[] = {{dialog.lbThresholdGood, "\u25A0 Good:", "#63be1e"},
              {dialog.lbThresholdDegraded, "\u25A0 Degraded:", "#ffc61a"},
              {dialog.lbThresholdCritical, "\u25A0 Critical:", "#e75329"}};
  for (const auto& row : rows) {
    EXPECT_EQ(row.Label->text(), QString::fromUtf8(row.Text));
    EXPECT_EQ(row.Label->palette().color(QPalette::WindowText).name(), QString::fromLatin1(row.Color));
  }
}

}  // namespace
}  // namespace echoplot
