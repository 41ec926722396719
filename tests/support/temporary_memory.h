#pragma once

// A translation memory file of its own in a fresh temporary folder, removed with it.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "memory/translation_memory.h"

namespace qj::testing {

class TemporaryMemory
{
public:
    TemporaryMemory()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "qj-memory-XXXXXX").string();
        folder_ = ::mkdtemp(pattern.data());
        memory = TranslationMemory::open((folder_ / "translations.sqlite").string(), 0);
    }
    ~TemporaryMemory()
    {
        memory.reset();
        std::filesystem::remove_all(folder_);
    }
    TemporaryMemory(const TemporaryMemory&) = delete;
    TemporaryMemory& operator=(const TemporaryMemory&) = delete;

    std::shared_ptr<TranslationMemory> memory;

private:
    std::filesystem::path folder_;
};

} // namespace qj::testing
