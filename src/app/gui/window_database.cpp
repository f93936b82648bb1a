/*
 * Chooses a calls database before each read and feeds it the read's lines. attach calls choose. It
 * keeps one DatabaseInserter for as long as the choice and the data file stay the same, and sets
 * it as the sink's listener. The inserter reports back through the observer methods. Those turn
 * each report into text and queue it to the context object's thread through post. finish gives the
 * inserter a last pass and ends it.
 */
#include "app/gui/window_database.h"

#include <QMetaObject>

#include "app/gui/qt_text.h"

namespace kordel::gui {

WindowDatabase::WindowDatabase(QObject* context, std::function<void(const QString&)> show)
    : context_(context), show_(std::move(show)) {}

WindowDatabase::~WindowDatabase() { inserter_.reset(); }

store::Status WindowDatabase::choose(const Settings& settings, store::DatabaseChoice& choice,
                                     std::vector<std::string>* warnings) {
  store::ChoiceSources sources;
  sources.startDirectory = settings.startDirectory;
  sources.dataFile = settings.dataFileName;
  std::vector<std::string> said;
  const store::Status chosen = store::chooseDatabase(sources, choice, said);
  if (warnings != nullptr) *warnings = std::move(said);
  return chosen;
}

void WindowDatabase::attach(RecordSink& sink, const Settings& settings) {
  store::DatabaseChoice choice;
  std::vector<std::string> warnings;
  const store::Status chosen = choose(settings, choice, &warnings);
  // A failed choice drops any inserter, so no database is filled by this read; the reason goes to
  // show_.
  if (!chosen.ok()) {
    inserter_.reset();
    show_(fromCp1251(chosen.message()));
    return;
  }
  // What "KordelDb.cfg" had wrong (a line not understood, a password others may read): the
  // last of it, in the bar, as the database's other messages.
  if (!warnings.empty()) show_(fromCp1251(warnings.back()));
  if (choice.kind == store::DatabaseChoice::Kind::kOff) {
    inserter_.reset();
    return;
  }
  // An existing inserter is reused only when both the choice and the data file are unchanged.
  // Reuse lets its pending work continue across reads, and any difference starts a fresh one.
  if (!inserter_ || choice != choice_ || settings.dataFileName != dataFile_) {
    inserter_.reset();
    choice_ = choice;
    dataFile_ = settings.dataFileName;
    store::InserterOptions options;
    options.site = choice.site;
    options.dataFile = dataFile_;
    options.observer = this;
    inserter_ = std::make_unique<store::DatabaseInserter>(store::makeDatabase(choice), options);
  }
  sink.setListener(inserter_.get());
}

void WindowDatabase::finish() {
  // A database already known to be failing gets no last pass, so closing the window does not wait
  // on it.
  if (inserter_ && !inserter_->state().failing) inserter_->catchUp(2000);
  inserter_.reset();
}

void WindowDatabase::post(const QString& text) {
  // show_ and the text are copied into the queued call, so the inserter's thread never blocks on
  // the GUI thread.
  QMetaObject::invokeMethod(
      context_, [show = show_, text] { show(text); }, Qt::QueuedConnection);
}

void WindowDatabase::databaseFailed(const std::string& reason, int) {
  post(
      fromCp1251(reason + ru(" Звонки сохраняются в файле данных и будут занесены в базу позже.")));
}

void WindowDatabase::databaseBack(std::uint64_t behind) {
  post(fromCp1251(ru("База данных снова принимает звонки; занесено из файла данных: ") +
                  std::to_string(behind) + "."));
}

void WindowDatabase::databaseNote(const std::string& text, bool) { post(fromCp1251(text)); }

}  // namespace kordel::gui
