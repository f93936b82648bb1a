/*
 * Connects a read or a collection to the calls database. chooseDatabase settles the choice,
 * printing each warning and any failure message. DatabaseFeed is then used in order: start builds
 * the inserter with the feed as its observer, attach makes it the sink's listener, and finish
 * waits for it to catch up and then destroys it. The observer methods turn the inserter's reports
 * into stderr lines, or into a database alarm for lost calls.
 */
#include "app/cli/database_feed.h"

#include "app/cli/cli_common.h"
#include "files/text_codec.h"

namespace kordel::cli {

bool chooseDatabase(const DatabaseOptions& options, const Settings& settings,
                    const std::string& dataFile, store::DatabaseChoice& choice) {
  store::ChoiceSources sources;
  if (options.database) sources.database = *options.database;  // a file name or connection string
  // The store is handed the site in Windows-1251, not the UTF-8 given on the command line.
  if (options.site) sources.site = utf8ToCp1251(*options.site);
  sources.startDirectory = settings.startDirectory;
  sources.dataFile = dataFile;
  std::vector<std::string> warnings;
  const store::Status chosen = store::chooseDatabase(sources, choice, warnings);
  for (const std::string& w : warnings) printError(w);
  if (!chosen.ok()) printError(chosen.message());
  return chosen.ok();
}

void DatabaseFeed::start(const store::DatabaseChoice& choice, const std::string& dataFile,
                         AlarmReporter* alarms) {
  // With the choice off, inserter_ stays null, so active is false and attach and finish do
  // nothing.
  if (choice.kind == store::DatabaseChoice::Kind::kOff) return;
  alarms_ = alarms;
  store::InserterOptions options;
  options.site = choice.site;
  options.dataFile = dataFile;
  options.observer = this;
  inserter_ = std::make_unique<store::DatabaseInserter>(store::makeDatabase(choice), options);
}

void DatabaseFeed::attach(RecordSink& sink) {
  if (inserter_) sink.setListener(inserter_.get());
}

void DatabaseFeed::finish(int waitMs) {
  if (!inserter_) return;
  if (!inserter_->catchUp(waitMs)) {
    const store::DatabaseInserter::State state = inserter_->state();
    printError(ru("База данных приняла не все звонки") +
               (state.reason.empty() ? std::string(".") : ": " + state.reason) +
               ru(" Они есть в файле данных и будут занесены в базу при следующем запуске или "
                  "командой kordel-cli db import."));
  }
  // Ends the inserter here; a later finish returns at once.
  inserter_.reset();
}

void DatabaseFeed::databaseFailed(const std::string& reason, int retryMs) {
  // The wait rounds up to whole seconds: 1500 ms gives 2 s, so a short wait never reads as 0 s.
  printError(reason +
             ru(" Звонки сохраняются в файле данных и будут занесены в базу позже. "
                "Повтор через ") +
             std::to_string((retryMs + 999) / 1000) + ru(" с."));
}

void DatabaseFeed::databaseBack(std::uint64_t behind) {
  printError(ru("База данных снова принимает звонки; занесено из файла данных: ") +
             std::to_string(behind) + ".");
}

void DatabaseFeed::databaseNote(const std::string& text, bool callsMissing) {
  if (callsMissing && alarms_ != nullptr) {
    // Raised for each loss: nothing clears it but the calls taken in by hand.
    alarms_->report(AlarmEvent{AlarmKind::kDatabase, true, text});
  } else {
    printError(text);
  }
}

}  // namespace kordel::cli
