#include "splitter/make_out_name.h"

#include "splitter/split_state.h"

PString OpenCreateMessage() {
  return PString("Can't Open/Create output file: \"") + OutName + ".Bag\"";
}

bool MakeOutName(PString value) {
  // Leading commas come before an empty newsgroup: the first real one is
  // taken instead.
  std::size_t commas = value.view().find_first_not_of(',');
  value.DropFront(commas == std::string_view::npos ? value.size() : commas);

  // The first newsgroup ends at the first byte of 32 or less or a comma.
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto c = static_cast<unsigned char>(value.data[i]);
    if (c <= 32 || c == ',') {
      value.Truncate(i);
      break;
    }
  }

  OutName.Assign("");
  if (value.empty()) return false;
  for (;;) {
    OutName.Append(value.At(1));
    value.DropFront(1);
    std::size_t dot = value.view().find('.');
    if (dot == std::string_view::npos) break;
    value.DropFront(dot + 1);
    if (value.empty() || static_cast<std::int16_t>(OutName.size()) >= MaxNameLen) break;
  }

  // Output bags are made in the current directory only.
  return OutName.view().find_first_of("/\\:") == std::string_view::npos;
}
