// Any bytes as a stored workspace document: strict parsing, loading into a
// workspace, then writing it again. Loading must repair everything it reads,
// so a written document loads back to itself.
#include "json_form.h"
#include "workspace/document.h"
#include "workspace/workspace.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<nv::Json> parsed = nv::parse_strict(text);
    if (!parsed)
        return 0;
    nv::Workspace ws;
    nv::load_dict(ws, *parsed);
    const nv::Json written = nv::to_dict(ws);
    const std::string file = nv::dump_file(written);

    const std::optional<nv::Json> again = nv::parse_strict(file);
    if (!again)
        std::abort();  // the file form must always read back
    nv::Workspace reloaded;
    nv::load_dict(reloaded, *again);
    if (nv::to_dict(reloaded) != written)
        std::abort();
    return 0;
}
