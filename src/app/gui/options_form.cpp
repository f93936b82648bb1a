// Windows: the settings dialog.
#include "app/gui/options_form.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/gui/desktop.h"
#include "app/gui/dialogs.h"
#include "app/gui/main_form.h"
#include "app/gui/qt_text.h"
#include "files/settings.h"
#include "link/pbx_link.h"

namespace {
using kordel::gui::kCaptionError;
using kordel::gui::u;
}  // namespace

// Builds the dialog: the port list and the title choice side by side, with OK and Cancel centred
// under them. Nothing is read from the settings here; FormShow fills the controls each time the
// dialog appears.
TOptionsForm::TOptionsForm(TMainForm* mainForm, QWidget* parent)
    : QDialog(parent), mainForm_(mainForm) {
  setObjectName(QStringLiteral("OptionsForm"));
  setWindowIcon(kordel::gui::programIcon());
  setWindowTitle(u("Настройки программы"));
  setModal(true);
  QFont windowFont(QStringLiteral("MS Sans Serif"));
  windowFont.setStyleHint(QFont::SansSerif);
  windowFont.setPointSize(8);
  setFont(windowFont);

  QFont bold = windowFont;
  bold.setBold(true);
  // The controls inside the bold group boxes are not bold: the weight is set, not inherited.
  QFont normal = windowFont;
  normal.setBold(false);

  GroupBox1 = new QGroupBox(u("Номер СОМ-порта"), this);
  GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
  GroupBox1->setFont(bold);
  COMPortComboBox = new QComboBox(GroupBox1);
  COMPortComboBox->setObjectName(QStringLiteral("COMPortComboBox"));
  COMPortComboBox->setEditable(false);
  COMPortComboBox->setFont(normal);
  // Items COM1 to COM8 at indexes 0 to 7. FormShow selects among them by their text, so an item's
  // text must match the saved port name exactly.
  for (int n = 1; n <= 8; ++n) COMPortComboBox->addItem(QStringLiteral("COM%1").arg(n));
  COMPortComboBox->setCurrentIndex(0);
  auto* portLayout = new QVBoxLayout(GroupBox1);
  portLayout->addWidget(COMPortComboBox);
  portLayout->addStretch(1);

  GroupBox2 = new QGroupBox(u("Заголовок файла"), this);
  GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
  GroupBox2->setFont(bold);
  SaveTitleRadioButton = new QRadioButton(u("Сохранять заголовок в файле"), GroupBox2);
  SaveTitleRadioButton->setObjectName(QStringLiteral("SaveTitleRadioButton"));
  SaveTitleRadioButton->setFont(normal);
  SaveTitleRadioButton->setChecked(true);
  NotSaveTitleRadioButton = new QRadioButton(u("Не сохранять заголовок"), GroupBox2);
  NotSaveTitleRadioButton->setObjectName(QStringLiteral("NotSaveTitleRadioButton"));
  NotSaveTitleRadioButton->setFont(normal);
  auto* titleLayout = new QVBoxLayout(GroupBox2);
  titleLayout->addWidget(SaveTitleRadioButton);
  titleLayout->addWidget(NotSaveTitleRadioButton);

  Button2 = new QPushButton(u("OK"), this);
  Button2->setObjectName(QStringLiteral("Button2"));
  Button2->setFont(bold);
  // Being the default button lets Enter press OK.
  Button2->setDefault(true);
  Button1 = new QPushButton(u("Отмена"), this);  // the windows speak Russian, Qt's buttons too
  Button1->setObjectName(QStringLiteral("Button1"));
  connect(Button2, &QPushButton::clicked, this, &TOptionsForm::Button2Click);
  connect(Button1, &QPushButton::clicked, this, &TOptionsForm::Button1Click);

  auto* groups = new QHBoxLayout;
  groups->addWidget(GroupBox1);
  groups->addWidget(GroupBox2);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(Button2);
  buttons->addWidget(Button1);
  buttons->addStretch(1);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(6, 6, 6, 6);
  column->addLayout(groups);
  column->addLayout(buttons);
  setSizeGripEnabled(false);
  // With a fixed size constraint the dialog takes its layout's size hint and cannot be resized.
  layout()->setSizeConstraint(QLayout::SetFixedSize);
}

// Refilling the controls on every show means a reopened dialog reflects the current settings, not
// the last, cancelled edits.
void TOptionsForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

void TOptionsForm::FormShow() {
  // Without a link the controls keep what they show; the first time that is COM1 and saving the
  // title.
  if (!link_) return;
  const QString portName = kordel::gui::fromCp1251(link_->settings.portName);
  // A name that matches no item (a damaged file may leave "COM") keeps the selection.
  for (int i = 0; i < COMPortComboBox->count(); ++i) {
    if (COMPortComboBox->itemText(i) == portName) {
      COMPortComboBox->setCurrentIndex(i);
      break;
    }
  }
  // Both radio buttons share a group box, so checking one unchecks the other.
  if (link_->settings.titleEnabled) {
    SaveTitleRadioButton->setChecked(true);
  } else {
    NotSaveTitleRadioButton->setChecked(true);
  }
}

// Applies the port at once, then writes the configuration. Without a link the dialog only closes.
void TOptionsForm::Button2Click() {
  if (!link_) {
    accept();
    return;
  }
  // The settings keep Windows-1251 bytes, so the chosen name is converted before it is stored or
  // passed on.
  const std::string portName = kordel::gui::toCp1251(COMPortComboBox->currentText());
  // Reconnect on the chosen port (even an unchanged one) before the file is written, so that
  // the new port is in use for this run whatever happens to the file.
  link_->port->close();
  link_->settings.portName = portName;
  if (mainForm_ != nullptr) {
    mainForm_->ConnectATS(portName);
    mainForm_->StatusBar1->repaint();
    mainForm_->repaint();
  }
  // A failed write is reported, but the dialog still closes, and the new port stays in use.
  if (link_->savePortConfig(portName, SaveTitleRadioButton->isChecked()) != kordel::kConfigOk) {
    kordel::gui::dialogs().message(this, u("Произошел сбой при записи файла конфигурации."),
                                   u(kCaptionError));
  }
  accept();
}

// Cancel changes nothing: the controls were only filled from the settings, never written back.
void TOptionsForm::Button1Click() { reject(); }
