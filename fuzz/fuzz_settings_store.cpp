// The settings store over a file: after every change the file holds exactly the bytes of the store's content
// (behind the byte-order mark it may start with).
// The input is a first content, then changes made of an operation byte and short names and values.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>

#include "config/config_store.h"
#include "fuzz_input.h"

using namespace qj;

namespace {

std::string file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const std::string& settings_path()
{
    static const std::string path = [] {
        const auto folder = std::filesystem::temp_directory_path() / ("qj-fuzz-store-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        return (folder / "settings.ini").string();
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzing::Input input(data, size);
    const std::string& path = settings_path();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        const std::string first = input.part('\x1E');
        out.write(first.data(), static_cast<std::streamsize>(first.size()));
    }
    ConfigStore store;
    store.set_notifier([](const StoreNotice&) {});
    if (!store.open_file(path))
        return 0;
    for (int step = 0; step < 16 && !input.empty(); ++step) {
        const std::uint8_t operation = input.byte();
        const std::string section = input.part(), key = input.part(), value = input.part();
        switch (operation % 6) {
        case 0:
            store.set_value(section, key, value);
            break;
        case 1:
            store.delete_entry(section, key);
            break;
        case 2:
            store.rename_section(section, value);
            break;
        case 3:
            store.rename_key(section, key, value);
            break;
        case 4:
            store.get_value(section, key, value);
            break;
        default:
            store.replace_content(value, operation & 0x80);
        }
        store.run_pending();
        if (file_bytes(path) != store.byte_order_mark() + store.content_text())
            std::abort();
    }
    store.close_file();
    return 0;
}
