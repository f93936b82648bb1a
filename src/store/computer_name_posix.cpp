#include <unistd.h>

#include <climits>

#include "files/text_codec.h"
#include "store/backend.h"

namespace kordel::store {

std::string systemComputerName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return std::string();
  return utf8ToCp1251(name);  // a text of the program, not a file name
}

}  // namespace kordel::store
