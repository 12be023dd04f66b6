/*
 * Builds what a PDF/A-2b writer adds to a plain document: a version 2 ICC display profile
 * assembled byte by byte, and the text of the XMP metadata stream, the output intent and the
 * profile stream objects. makeProfile lays out the ICC header, tag table and tag data;
 * srgbIccProfile keeps the result, and pdfArchiveProfileObject wraps it in a stream.
 * pdfArchiveOutputIntent takes the object number of that stream, so the caller must number the
 * profile object before writing the intent.
 */
#include "output/PdfArchive.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace tavimo {
namespace {

// Big-endian, as ICC requires: 0x02100000 becomes the bytes 02 10 00 00.
void put32(std::string& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += char((v >> shift) & 0xFF);
}

void put16(std::string& out, std::uint16_t v)
{
    out += char(v >> 8);
    out += char(v & 0xFF);
}

std::uint32_t s15Fixed16(double v)
{
    // Fixed point with 16 fraction bits, rounded: 0.9642 × 65536 = 63189.81 is stored as 63190
    // (0x0000F6D6), and 1.0 as 0x00010000. Going through int32 keeps negative values in two's
    // complement.
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(v * 65536.0)));
}

std::string xyzTag(double x, double y, double z)
{
    // 20 bytes: type signature, four reserved zero bytes, then X, Y and Z.
    std::string tag = "XYZ ";
    put32(tag, 0);
    put32(tag, s15Fixed16(x));
    put32(tag, s15Fixed16(y));
    put32(tag, s15Fixed16(z));
    return tag;
}

// The sRGB tone curve, sampled.
std::string curveTag()
{
    // 12 header bytes plus 2048 sample bytes, already a multiple of 4. Each sample is the linear
    // value of an evenly spaced encoded value: i = 41 gives v = 0.04008, on the linear segment, so
    // 0.003102 × 65535 ≈ 203; i = 1023 gives 65535.
    constexpr int kSamples = 1024;
    std::string tag = "curv";
    put32(tag, 0);
    put32(tag, kSamples);
    for (int i = 0; i < kSamples; ++i) {
        const double v = double(i) / (kSamples - 1);
        const double linear = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        put16(tag, std::uint16_t(std::lround(linear * 65535.0)));
    }
    return tag;
}

std::string descriptionTag(const std::string& text)
{
    std::string tag = "desc";
    put32(tag, 0);
    // The ASCII count includes the terminating zero: "sRGB IEC61966-2.1" has 17 characters, so 18
    // is stored and the whole tag is 108 bytes.
    put32(tag, std::uint32_t(text.size() + 1));
    tag += text;
    tag += '\0';
    put32(tag, 0);   // no Unicode description
    put32(tag, 0);
    put16(tag, 0);   // no ScriptCode description
    tag += '\0';
    tag += std::string(67, '\0');
    return tag;
}

std::string textTag(const std::string& text)
{
    std::string tag = "text";
    put32(tag, 0);
    tag += text;
    tag += '\0';
    return tag;
}

std::string makeProfile()
{
    struct Tag {
        const char* signature;
        std::string data;
    };
    const std::string curve = curveTag();
    // Primaries of sRGB adapted to the D50 connection space (Bradford).
    const std::vector<Tag> tags = {
        {"desc", descriptionTag("sRGB IEC61966-2.1")},
        {"cprt", textTag("No copyright, use freely")},
        {"wtpt", xyzTag(0.9642, 1.0, 0.8249)},
        {"rXYZ", xyzTag(0.436066, 0.222488, 0.013916)},
        {"gXYZ", xyzTag(0.385147, 0.716873, 0.097076)},
        {"bXYZ", xyzTag(0.143066, 0.060608, 0.714096)},
        {"rTRC", curve},
        {"gTRC", curve},
        {"bTRC", curve},
    };
    std::string table;
    std::string data;
    // After the 128-byte header, the 4-byte tag count and 12 bytes per table entry: with 9 tags,
    // 240. That is a multiple of 4, so every padded tag stays 4-byte aligned.
    const std::size_t dataStart = 128 + 4 + 12 * tags.size();
    std::size_t curveOffset = 0;
    for (const Tag& tag : tags) {
        // The three tone curves hold the same bytes, so only the first is stored and the later
        // entries point at it. curveOffset stays 0 until then, which no real offset can be, since
        // each is at least dataStart.
        const bool sharedCurve = tag.data == curve && curveOffset != 0;
        const std::size_t offset = sharedCurve ? curveOffset : dataStart + data.size();
        if (!sharedCurve) {
            data += tag.data;
            // The table still records the unpadded size.
            while (data.size() % 4)
                data += '\0';
            if (tag.data == curve)
                curveOffset = offset;
        }
        table += tag.signature;
        put32(table, std::uint32_t(offset));
        put32(table, std::uint32_t(tag.data.size()));
    }
    std::string header;
    // The total size comes first but is known only once all tag data is laid out, which is why the
    // header is built last.
    put32(header, std::uint32_t(dataStart + data.size()));
    put32(header, 0);             // preferred CMM
    put32(header, 0x02100000);    // version 2.1
    header += "mntrRGB XYZ ";
    for (std::uint16_t v : {2024, 1, 1, 0, 0, 0})
        put16(header, v);
    // The signature sits at byte 36, after 24 bytes of fields and 12 of creation time.
    header += "acsp";
    header += std::string(68 - header.size(), '\0');   // platform, flags, device, intent 0
    put32(header, s15Fixed16(0.9642));                  // D50
    put32(header, s15Fixed16(1.0));
    put32(header, s15Fixed16(0.8249));
    header += std::string(128 - header.size(), '\0');
    put32(header, std::uint32_t(tags.size()));
    return header + table + data;
}

} // namespace

const std::string& srgbIccProfile()
{
    // A function-local static is initialised once even with concurrent first callers, so the
    // reference stays valid.
    static const std::string profile = makeProfile();
    return profile;
}

std::string pdfArchiveMetadataObject(const std::string& producer)
{
    const std::string xmp = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                            "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
                            "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                            "<rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\" "
                            "xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">\n"
                            "<pdfaid:part>2</pdfaid:part>\n<pdfaid:conformance>B</pdfaid:conformance>\n"
                            "<pdf:Producer>"
                            + producer
                            + "</pdf:Producer>\n</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n"
                              "<?xpacket end=\"w\"?>";
    // /Length counts the packet's bytes alone; the newlines around it belong to the stream syntax.
    return "<< /Type /Metadata /Subtype /XML /Length " + std::to_string(xmp.size()) + " >>\nstream\n" + xmp
           + "\nendstream";
}

std::string pdfArchiveOutputIntent(int profileObject)
{
    return "<< /Type /OutputIntent /S /GTS_PDFA1 /OutputConditionIdentifier (sRGB IEC61966-2.1) "
           "/Info (sRGB IEC61966-2.1) /DestOutputProfile "
           + std::to_string(profileObject) + " 0 R >>";
}

std::string pdfArchiveProfileObject()
{
    const std::string& profile = srgbIccProfile();
    return "<< /N 3 /Length " + std::to_string(profile.size()) + " >>\nstream\n" + profile + "\nendstream";
}

} // namespace tavimo
