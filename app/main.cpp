// 墨禾·青简通: the program's entry. Binds the windows' translator to the engine with the service settings read at
// start-up and runs the program.

#include <string>
#include <string_view>

#include "engine/translation_driver.h"
#include "ui/main/startup.h"

int main(int argc, char** argv)
{
    return qj::run_program(argc, argv, [](const qj::ServiceEndpoint& endpoint) -> qj::Translator {
        return [endpoint](std::string_view text, const qj::TranslationSettings& settings,
                   qj::TranslationReport* report) { return qj::translate_text(text, settings, endpoint, report); };
    });
}
