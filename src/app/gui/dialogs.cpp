// Windows: the real message boxes and file dialogs behind the Dialogs seam.
#include "app/gui/dialogs.h"

#include <QDateTime>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QInputDialog>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QScreen>
#include <QTreeView>
#include <algorithm>

namespace kordel::gui {
namespace {

// The program's message boxes carry no icon; the caption tells what kind of message it is.
// Only the box for an unexpected error shows the error icon.
class QtDialogs final : public Dialogs {
 public:
  void message(QWidget* parent, const QString& text, const QString& caption) override {
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, parent);
    box.exec();
  }

  void error(QWidget* parent, const QString& text, const QString& caption) override {
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, parent);
    box.exec();
  }

  MessageAnswer question(QWidget* parent, const QString& text, const QString& caption) override {
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok | QMessageBox::Cancel,
                    parent);
    return box.exec() == QMessageBox::Ok ? MessageAnswer::Ok : MessageAnswer::Cancel;
  }

  std::optional<QString> askText(QWidget* parent, const QString& caption, const QString& label,
                                 const QString& initial) override {
    bool ok = false;
    const QString text =
        QInputDialog::getText(parent, caption, label, QLineEdit::Normal, initial, &ok);
    if (!ok) return std::nullopt;
    return text;
  }

  std::optional<QString> openFile(QWidget* parent, const FileDialogRequest& request) override {
    return run(*makeFileDialog(parent, request, false));
  }

  std::optional<QString> saveFile(QWidget* parent, const FileDialogRequest& request) override {
    return run(*makeFileDialog(parent, request, true));
  }

  std::optional<QStringList> openFiles(QWidget* parent, const FileDialogRequest& request) override {
    const std::unique_ptr<QFileDialog> dialog = makeFileDialog(parent, request, false);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    if (dialog->exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog->selectedFiles();
    if (chosen.isEmpty()) return std::nullopt;
    return chosen;
  }

  std::optional<QString> chooseFolder(QWidget* parent, const FileDialogRequest& request) override {
    const std::unique_ptr<QFileDialog> dialog = makeFileDialog(parent, request, false);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    return run(*dialog);
  }

 private:
  static std::optional<QString> run(QFileDialog& dialog) {
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.front().isEmpty()) return std::nullopt;
    return chosen.front();
  }
};

Dialogs* g_replacement = nullptr;

// The size, type and date columns of Qt's file dialog in the program's Russian, whatever the
// system's locale: Qt writes sizes and dates by the system's locale and calls a folder
// "Folder" (the file types come from the MIME database in the default locale, which the
// program makes Russian). Sorting stays the file model's own, by the values.
class RussianFileColumns final : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;

  QVariant data(const QModelIndex& index, int role) const override {
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (role != Qt::DisplayRole || files == nullptr || index.column() < 1 || index.column() > 3) {
      return QIdentityProxyModel::data(index, role);
    }
    const QModelIndex source = mapToSource(index);
    const bool folder = files->isDir(source);
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    switch (index.column()) {
      case 1: {
        if (folder) return QString();
        const qint64 size = files->size(source);
        // "30 Б", "2,0 кБ", "1,2 МБ"
        if (size < 1024) return QStringLiteral("%1 ").arg(size) + QString::fromUtf8("Б");
        return russian.formattedDataSize(size, 1, QLocale::DataSizeTraditionalFormat);
      }
      case 2:
        return folder ? QString::fromUtf8("Папка") : files->type(source);
      default:
        return russian.toString(files->lastModified(source), QStringLiteral("dd.MM.yyyy HH:mm"));
    }
  }
};

}  // namespace

Dialogs& dialogs() {
  static QtDialogs real;
  return g_replacement != nullptr ? *g_replacement : real;
}

void setDialogs(Dialogs* replacement) { g_replacement = replacement; }

std::unique_ptr<QFileDialog> makeFileDialog(QWidget* parent, const FileDialogRequest& request,
                                            bool save) {
  auto dialog = std::make_unique<QFileDialog>(parent, request.caption, request.directory);
  dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // A data file is usually named before it exists: the open dialog accepts any name too.
  dialog->setFileMode(QFileDialog::AnyFile);
  // The callers ask their own overwrite question where one is wanted.
  if (save) dialog->setOption(QFileDialog::DontConfirmOverwrite);
  if (!request.defaultSuffix.isEmpty()) dialog->setDefaultSuffix(request.defaultSuffix);
  if (!request.nameFilters.isEmpty()) dialog->setNameFilters(request.nameFilters);
  if (!request.fileName.isEmpty()) dialog->selectFile(request.fileName);
  // Qt's own dialog (where the platform has none): Russian columns, wide enough for the size,
  // type and date of a file beside its name.
  dialog->setProxyModel(new RussianFileColumns(dialog.get()));
  const QScreen* screen = parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen();
  QSize size(900, 540);
  if (screen != nullptr) size = size.boundedTo(screen->availableGeometry().size() * 0.9);
  dialog->resize(size.expandedTo(dialog->sizeHint()));
  if (auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"))) {
    QHeaderView* header = view->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < 4; ++column) {
      header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
  }
  return dialog;
}

}  // namespace kordel::gui
