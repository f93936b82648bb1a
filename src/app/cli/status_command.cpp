/*
 * Connects to the PBX on the given port and prints its identification. The output is either one
 * JSON table row, shaped like analyze's output, or labelled text lines. makeLink and connect
 * supply the exit status when either one fails. Only the format value "json" selects JSON.
 */
#include <cstdio>

#include "analysis/export.h"
#include "app/cli/cli_common.h"
#include "app/cli/commands.h"
#include "files/text_codec.h"

namespace kordel::cli {

namespace {

// The identification as one row for --format json, in the shape of analyze's JSON.
std::string statusJson(const PbxLink& link) {
  using analysis::Cell;
  using analysis::CellType;
  const PbxClock& c = link.clock;
  char clock[48];
  std::snprintf(clock, sizeof clock, "%04d-%02d-%02dT%02d:%02d:%02d", c.year, c.month, c.day,
                c.hour, c.minute, c.second);
  analysis::ResultTable table;
  table.key = "status";
  table.title = ru("Состояние АТС");
  table.columns = {{"port", ru("Порт"), CellType::Text},
                   {"device", ru("Устройство"), CellType::Text},
                   {"model", ru("АТС"), CellType::Text},
                   {"software_version", ru("ПО вер."), CellType::Text},
                   {"serial_number", ru("Зав. номер"), CellType::Text},
                   {"buffer_capacity", ru("Емкость буфера"), CellType::Integer},
                   {"records_in_buffer", ru("В буфере"), CellType::Integer},
                   {"clock", ru("Часы АТС"), CellType::Text}};
  // The cells must stay in the same order as table.columns; the column keys become the JSON field
  // names.
  table.rows.push_back({Cell::ofText(link.settings.portName),
                        Cell::ofText(portTarget(link.settings.portName)),
                        Cell::ofText(link.model), Cell::ofText(link.softwareVersion),
                        Cell::ofText(link.serialNumber),
                        Cell::of(CellType::Integer, link.bufferCapacity),
                        Cell::of(CellType::Integer, link.recordsInBuffer.load()),
                        Cell::ofText(clock)});
  return analysis::toJson({table});
}

}  // namespace

int runStatus(const StatusOptions& options) {
  int exitCode = kExitOk;
  // When makeLink returns no link, it has already put the failure status in exitCode.
  auto link = makeLink(options.port, exitCode);
  if (!link) return exitCode;
  if (int result = connect(*link); result != kExitOk) return result;
  // Any format value other than "json" falls through to the text output.
  if (options.format == "json") {
    std::fputs(statusJson(*link).c_str(), stdout);
    return kExitOk;
  }
  // The model name may come from the PBX as text (model code 2): its control bytes are escaped
  // (JSON escapes them itself).
  printLine(ru("АТС: ") + quoteForMessage(link->model));
  printLine(ru("ПО вер. ") + link->softwareVersion);
  printLine(ru("Зав. номер : ") + link->serialNumber);
  printLine(ru("Емкость буфера : ") + std::to_string(link->bufferCapacity));
  printLine(ru("В буфере : ") + std::to_string(link->recordsInBuffer.load()));
  printLine(ru("Часы АТС : ") + clockText(link->clock));
  return kExitOk;
}

}  // namespace kordel::cli
