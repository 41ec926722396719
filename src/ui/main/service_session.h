#pragma once

// The program's side of the service layer: the windows' translator reads the section "翻译服务" afresh for every
// translation (so the service settings dialog takes effect from the next one on), keeps the text of code elements
// unless "翻译代码" is "真", and lends it the program's one translation memory while "翻译记忆" is on; the memory is
// opened once and again only when its limit changes.

#include <cstdint>
#include <memory>

#include "engine/translation_settings.h"
#include "memory/translation_memory.h"
#include "ui/main/startup.h"

namespace qj {

class ConfigStore;
struct ServiceSection;

class ServiceSession
{
public:
    /// `make_translator` binds an endpoint to the engine; `memory_path` is where the memory lives (empty: its
    /// default place).
    ServiceSession(ConfigStore& store, TranslatorFactory make_translator, std::string memory_path = {});

    /// The endpoint as the settings give it now (`service_endpoint_from`, and "超时"), with the program's memory
    /// unless "翻译记忆" is "假".
    ServiceEndpoint endpoint();

    /// A translator for the windows; every call takes the endpoint, and whether code is kept, as the settings give
    /// them at that moment.
    Translator translator();

    /// Empties the program's translation memory (opening it if needed); true when that worked.
    bool clear_memory();
    /// What the program's translation memory holds (opening it if needed).
    TranslationMemoryStatistics memory_statistics();

private:
    ServiceEndpoint endpoint_of(const ServiceSection& section);
    std::shared_ptr<TranslationMemory> memory(std::int64_t limit_bytes);

    ConfigStore& store_;
    TranslatorFactory make_translator_;
    std::string memory_path_;
    std::shared_ptr<TranslationMemory> memory_;
    std::int64_t memory_limit_ = 0;
};

} // namespace qj
