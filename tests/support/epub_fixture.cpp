/*
 * Builds and reads EPUB-shaped zip archives for tests through libzip. write_zip writes named byte
 * entries in the order given, read_zip returns every entry with its name, bytes and compression
 * method, and entry_of picks one by name. small_book assembles a two-chapter book from the fixed
 * container, stylesheet, image and chapter texts. In EPUB 3 form it carries a nav document, and in
 * EPUB 2 form an NCX.
 */
#include "support/epub_fixture.h"

#include <zip.h>

namespace qj::testing {

bool write_zip(const std::string& path, const Entries& entries)
{
    int error = 0;
    // ZIP_TRUNCATE discards any archive already at path, so the result holds only entries.
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        return false;
    for (const auto& [name, bytes] : entries) {
        // With freep 0 the bytes stay owned by entries, and libzip reads them only at zip_close,
        // so entries must stay alive and unchanged until then.
        zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_discard(archive);
            return false;
        }
        // The EPUB container format requires the mimetype entry to be stored uncompressed; every
        // other entry is deflated.
        zip_set_file_compression(
            archive, static_cast<zip_uint64_t>(index), name == "mimetype" ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    }
    // The archive is written only here, and a zero return means it was completed on disk.
    return zip_close(archive) == 0;
}

std::vector<ReadEntry> read_zip(const std::string& path)
{
    std::vector<ReadEntry> entries;
    int error = 0;
    // ZIP_CHECKCONS makes opening fail on an inconsistent archive, and such an archive reads as no
    // entries.
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!archive)
        return entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
        // The buffer is sized from the stat before reading. comp_method is kept so that tests can
        // check how each entry was stored.
        ReadEntry entry { stat.name, std::string(stat.size, '\0'), stat.comp_method };
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        zip_fread(file, entry.bytes.data(), stat.size);
        zip_fclose(file);
        entries.push_back(std::move(entry));
    }
    // zip_discard closes the read-only archive without writing anything.
    zip_discard(archive);
    return entries;
}

// Returns the first entry with that name, or an empty string when none matches, which reads the
// same as an empty entry.
std::string entry_of(const std::vector<ReadEntry>& entries, std::string_view name)
{
    for (const ReadEntry& entry : entries) {
        if (entry.name == name)
            return entry.bytes;
    }
    return {};
}

// The length 69 is given explicitly because the bytes contain zeros, which would end a C string
// early.
const std::string k_png(
    "\x89\x50\x4E\x47\x0D\x0A\x1A\x0A\x00\x00\x00\x0D\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x02\x00"
    "\x00\x00\x90\x77\x53\xDE\x00\x00\x00\x0C\x49\x44\x41\x54\x78\x9C\x63\xF8\xCF\xC0\x00\x00\x03\x01\x01\x00\xC9"
    "\xFE\x92\xEF\x00\x00\x00\x00\x49\x45\x4E\x44\xAE\x42\x60\x82",
    69);

// Points readers at OEBPS/content.opf, the name under which small_book stores the package
// document.
const std::string k_container
    = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
      "  <rootfiles><rootfile full-path=\"OEBPS/content.opf\" "
      "media-type=\"application/oebps-package+xml\"/></rootfiles>\n</container>\n";

const std::string k_css = "p { margin: 0 0 1em 0; }\n";

// Wraps body in an XHTML page, with the HTML5 doctype and epub namespace for EPUB 3 or the XHTML
// 1.1 doctype for EPUB 2. Every page links style.css and also carries an inline style block, so
// tests meet both kinds of styling.
std::string chapter(bool epub3, const std::string& title, const std::string& body)
{
    std::string page = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    page += epub3
        ? "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" "
          "xmlns:epub=\"http://www.idpf.org/2007/ops\" lang=\"en\" xml:lang=\"en\">\n"
        : "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" \"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">\n"
          "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\">\n";
    page += "<head><title>" + title
        + "</title><link rel=\"stylesheet\" type=\"text/css\" href=\"style.css\"/>"
          "<style type=\"text/css\">h1 { color: navy; }</style></head>\n<body>\n"
        + body + "</body>\n</html>\n";
    return page;
}

// The bodies mix entity references, a paragraph inside a list item, an image followed by text, a
// table with data and header cells, and emphasis inside a quote.
const std::string k_chapter_one_body = "<h1 id=\"c1\">Chapter One</h1>\n"
                                       "<p>Tom &amp; Jerry met at noon. They talked about 1 &lt; 2.</p>\n"
                                       "<ul><li><p>A list item holding a paragraph.</p></li></ul>\n"
                                       "<p><img src=\"dot.png\" alt=\"dot\"/> Less</p>\n";
const std::string k_chapter_two_body = "<h1 id=\"c2\">Chapter Two</h1>\n"
                                       "<table><tr><td>A cell</td><th>A head</th></tr></table>\n"
                                       "<blockquote><p>Quoted <em>words</em> here.</p></blockquote>\n";

Entries small_book(bool epub3)
{
    Entries entries = { { "mimetype", "application/epub+zip" }, { "META-INF/container.xml", k_container } };
    // The manifest href chapter%202.xhtml is percent-encoded and names the entry stored as
    // "chapter 2.xhtml", so a reader must decode hrefs to find it. The spine lists both chapters
    // in order, and only the EPUB 2 form names the NCX through toc.
    std::string opf = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<package xmlns=\"http://www.idpf.org/2007/opf\" "
                      "unique-identifier=\"bookid\" version=\""
        + std::string(epub3 ? "3.0" : "2.0")
        + "\">\n  <metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:opf=\"http://www.idpf.org/2007/opf\">\n"
          "    <dc:identifier id=\"bookid\">urn:uuid:12345678-1234-1234-1234-123456789abc</dc:identifier>\n"
          "    <dc:title>A Small Book</dc:title>\n    <dc:language>en</dc:language>\n"
        + std::string(epub3 ? "    <meta property=\"dcterms:modified\">2026-01-01T00:00:00Z</meta>\n" : "")
        + "  </metadata>\n  <manifest>\n"
          "    <item id=\"ch1\" href=\"chapter1.xhtml\" media-type=\"application/xhtml+xml\"/>\n"
          "    <item id=\"ch2\" href=\"chapter%202.xhtml\" media-type=\"application/xhtml+xml\"/>\n"
          "    <item id=\"css\" href=\"style.css\" media-type=\"text/css\"/>\n"
          "    <item id=\"dot\" href=\"dot.png\" media-type=\"image/png\"/>\n"
        + std::string(epub3 ? "    <item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" "
                              "properties=\"nav\"/>\n"
                            : "    <item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>\n")
        + "  </manifest>\n  <spine" + std::string(epub3 ? "" : " toc=\"ncx\"")
        + ">\n    <itemref idref=\"ch1\"/>\n    <itemref idref=\"ch2\"/>\n  </spine>\n</package>\n";
    // write_zip adds entries in this order, so mimetype comes first in the archive.
    entries.push_back({ "OEBPS/content.opf", opf });
    entries.push_back({ "OEBPS/chapter1.xhtml", chapter(epub3, "Chapter One", k_chapter_one_body) });
    entries.push_back({ "OEBPS/chapter 2.xhtml", chapter(epub3, "Chapter Two", k_chapter_two_body) });
    entries.push_back({ "OEBPS/style.css", k_css });
    entries.push_back({ "OEBPS/dot.png", k_png });
    // Each navigation file links both chapters with the same encoded href as the manifest, and
    // matches the nav or ncx item the package document declares.
    if (epub3) {
        entries.push_back({ "OEBPS/nav.xhtml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" "
            "xmlns:epub=\"http://www.idpf.org/2007/ops\" lang=\"en\" "
            "xml:lang=\"en\">\n<head><title>Contents</title></head>\n"
            "<body>\n<nav epub:type=\"toc\" id=\"toc\"><h1>Contents</h1>\n<ol>\n"
            "<li><a href=\"chapter1.xhtml\">Chapter One</a></li>\n<li><a href=\"chapter%202.xhtml\">Chapter "
            "Two</a></li>\n"
            "</ol></nav>\n</body>\n</html>\n" });
    } else {
        entries.push_back({ "OEBPS/toc.ncx",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" "
            "version=\"2005-1\">\n<head><meta name=\"dtb:uid\" "
            "content=\"urn:uuid:12345678-1234-1234-1234-123456789abc\"/>"
            "<meta name=\"dtb:depth\" content=\"1\"/><meta name=\"dtb:totalPageCount\" content=\"0\"/>"
            "<meta name=\"dtb:maxPageNumber\" content=\"0\"/></head>\n"
            "<docTitle><text>A Small Book</text></docTitle>\n<navMap>\n"
            "<navPoint id=\"n1\" playOrder=\"1\"><navLabel><text>Chapter One</text></navLabel>"
            "<content src=\"chapter1.xhtml\"/></navPoint>\n"
            "<navPoint id=\"n2\" playOrder=\"2\"><navLabel><text>Chapter Two</text></navLabel>"
            "<content src=\"chapter%202.xhtml\"/></navPoint>\n</navMap>\n</ncx>\n" });
    }
    return entries;
}

} // namespace qj::testing
