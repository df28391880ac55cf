// Arbitrary bytes as stored record bytes and as a record's canonical input: a record or a
// refusal, never a crash. A record that reads writes back to bytes that read to itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/kernel/wire/record/kernel_fault.hpp"
#include "runtime/kernel/wire/journal/canonical_input.hpp"
#include "runtime/kernel/wire/journal/kernel_record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto record = tc::wire::read_kernel_record(bytes);
  if (record.ok()) {
    auto again = tc::wire::read_kernel_record(record->record_bytes());
    if (!again.ok() || !(*again == *record)) __builtin_trap();
    (void)tc::wire::check_record_chain(*record, nullptr);
  } else {
    (void)tc::wire::write_kernel_fault_json(tc::wire::record_error_to_fault(record.error()));
  }
  (void)tc::wire::decode_canonical_input_head(bytes);
  (void)tc::wire::decode_canonical_input(bytes);
  return 0;
}
