// The reply reader: any status and body give either nothing or exactly one translation per query.
#include <cstdlib>

#include "engine/service_protocol.h"
#include "fuzz_input.h"

using namespace qj;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzing::Input input(data, size);
    const int status = input.byte() < 200 ? 200 : 400 + input.byte() % 200;
    const std::size_t count = input.byte() % 8;
    const auto translations = read_reply(status, input.rest(), count);
    if (translations && translations->size() != count)
        std::abort();
    return 0;
}
