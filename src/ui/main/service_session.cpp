#include "ui/main/service_session.h"

#include <utility>

#include "config/config_store.h"
#include "config/service_section.h"
#include "memory/translation_memory.h"

namespace qj {

ServiceSession::ServiceSession(ConfigStore& store, TranslatorFactory make_translator, std::string memory_path)
    : store_(store)
    , make_translator_(std::move(make_translator))
    , memory_path_(memory_path.empty() ? TranslationMemory::default_path() : std::move(memory_path))
{ }

ServiceEndpoint ServiceSession::endpoint() { return endpoint_of(read_service_section(store_)); }

ServiceEndpoint ServiceSession::endpoint_of(const ServiceSection& section)
{
    ServiceEndpoint endpoint = service_endpoint_from(section);
    if (section.memory.value_or(true)) {
        endpoint.policy.memory
            = memory(section.memory_limit_mb ? std::int64_t { *section.memory_limit_mb } * 1024 * 1024
                                             : TranslationMemory::default_limit_bytes);
    }
    return endpoint;
}

Translator ServiceSession::translator()
{
    return [this](std::string_view text, const TranslationSettings& settings, TranslationReport* report) {
        // The windows' own choices go through as they are; whether code is kept comes from the section, read with
        // the endpoint ("翻译代码=真" translates it).
        const ServiceSection section = read_service_section(store_);
        TranslationSettings chosen = settings;
        chosen.keep_code = !section.translate_code.value_or(false);
        const Translator translate = make_translator_(endpoint_of(section));
        return translate ? translate(text, chosen, report) : std::string(text);
    };
}

bool ServiceSession::clear_memory()
{
    return memory(memory_limit_ > 0 ? memory_limit_ : TranslationMemory::default_limit_bytes)->clear();
}

TranslationMemoryStatistics ServiceSession::memory_statistics()
{
    return memory(memory_limit_ > 0 ? memory_limit_ : TranslationMemory::default_limit_bytes)->statistics();
}

std::shared_ptr<TranslationMemory> ServiceSession::memory(std::int64_t limit_bytes)
{
    // Opened once and again only when its limit changes; a memory that cannot be used says why in its reports.
    if (!memory_ || limit_bytes != memory_limit_) {
        memory_.reset();
        memory_ = TranslationMemory::open(memory_path_, limit_bytes);
        memory_limit_ = limit_bytes;
    }
    return memory_;
}

} // namespace qj
