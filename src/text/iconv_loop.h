#pragma once

// The one loop that runs iconv over a whole input, for the conversions of this library.

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>

#include <iconv.h>

namespace qj::detail {

/// Runs `cd` over `bytes` (and its final reset), appending the output to `out`. Room for twice the input is
/// reserved but not written, and the output passes through a small buffer: the pages of a large text become
/// memory only as they are filled, and the result is neither grown by copying nor copied to shrink it. At a
/// sequence iconv cannot convert, `on_error(rest, sink, skip)` appends a stand-in to `sink` and sets in `skip`
/// how many bytes of `rest` it covers (at least one is skipped); it returns false to give up, and so does this.
template <typename OnError> bool run_iconv(iconv_t cd, std::string_view bytes, std::string& out, OnError on_error)
{
    out.reserve(out.size() + 2 * bytes.size() + 16);
    char buffer[32768];
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    std::string stand_in;
    while (true) {
        char* dst = buffer;
        std::size_t dst_left = sizeof buffer;
        const bool resetting = in_left == 0;
        const std::size_t rc
            = resetting ? iconv(cd, nullptr, nullptr, &dst, &dst_left) : iconv(cd, &in, &in_left, &dst, &dst_left);
        const int error = errno;
        out.append(buffer, static_cast<std::size_t>(dst - buffer));
        if (rc != static_cast<std::size_t>(-1)) {
            if (resetting)
                return true;
            continue;
        }
        if (error == E2BIG)
            continue;
        if (resetting)
            return true; // nothing left to convert: the reset itself has no more to give
        stand_in.clear();
        std::size_t skip = 0;
        if (!on_error(std::string_view(in, in_left), stand_in, skip))
            return false;
        skip = std::clamp<std::size_t>(skip, 1, in_left);
        in += skip;
        in_left -= skip;
        out += stand_in;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
}

} // namespace qj::detail
