// kordel-cli service on POSIX systems: there the collection service is a systemd unit
// (packaging/systemd/kordel-collect@.service), and the command only says so.
#include "app/cli/cli_common.h"
#include "app/cli/commands.h"
#include "app/cli/service.h"
#include "files/text_codec.h"

namespace kordel::cli {

int runService(const std::vector<std::string>&, const CollectRunner&) {
  printError(ru("kordel-cli service: службы Windows есть только в Windows. Здесь сбор данных "
                "как службу запускает systemd: systemctl enable --now kordel-collect@ИМЯ "
                "(README.md, раздел \"Collecting unattended\")."));
  return kExitUsage;
}

}  // namespace kordel::cli
