/*
 * Registers the page-processing commands on the dispatcher. "setProcessing" edits a copy of the
 * session's settings through changedSettings, stores it only when nothing was refused, and answers
 * with the settings in force. "getImageText" answers at once with an empty text when no page is
 * found. Otherwise it hands the page to PagePipeline::recognize and sends the reply, filled by
 * writeText, from the completion callback.
 */
#include "protocol/ProcessingCommands.h"

#include "output/PagePipeline.h"
#include "page/PageText.h"
#include "processing/ProcessingSettings.h"
#include "processing/ocr/TextEngine.h"
#include "protocol/ProtocolLog.h"
#include "protocol/ValueReader.h"
#include "session/PageList.h"
#include "session/ScanSession.h"


#include <limits>
#include <memory>

namespace tavimo {

namespace {

// Writes all five settings every time, so each answer shows the whole state, changed or not.
void writeSettings(const ProcessingSettings& s, Reply& reply)
{
    reply["ocr"] = s.ocr;
    reply["ocrLanguages"] = s.ocrLanguages;
    reply["autoRotate"] = s.autoRotate;
    reply["pdfA"] = s.pdfA;
    reply["blankPages"] = std::string(blankPagesName(s.blankPages));
}

// An absent key passes; only a key that is present must hold a boolean.
bool isBool(const nlohmann::json& request, const char* key)
{
    return !request.contains(key) || request[key].is_boolean();
}

// The settings with the request's changes, or the reason they are refused.
std::string changedSettings(const nlohmann::json& request, ProcessingSettings& s)
{
    // All three switches are checked before any is assigned. The later checks may leave s partly
    // changed, but the caller discards s whenever an error comes back.
    for (const char* key : {"ocr", "autoRotate", "pdfA"})
        if (!isBool(request, key))
            return std::string(key) + " must be true or false";
    if (request.contains("ocr"))
        s.ocr = request["ocr"].get<bool>();
    if (request.contains("autoRotate"))
        s.autoRotate = request["autoRotate"].get<bool>();
    if (request.contains("pdfA"))
        s.pdfA = request["pdfA"].get<bool>();
    if (request.contains("ocrLanguages")) {
        const auto& value = request["ocrLanguages"];
        // The form is checked first; only a well-formed list is looked up among the installed
        // languages.
        if (!value.is_string() || !validOcrLanguages(value.get<std::string>()))
            return "ocrLanguages must be language names joined by '+'";
        if (!ocrLanguagesInstalled(value.get<std::string>()))
            return "ocrLanguages names a language that is not installed";
        s.ocrLanguages = value.get<std::string>();
    }
    if (request.contains("blankPages")) {
        const auto& value = request["blankPages"];
        const auto blank = value.is_string() ? blankPagesFromName(value.get<std::string>()) : std::nullopt;
        if (!blank)
            return "blankPages must be \"keep\", \"mark\" or \"remove\"";
        s.blankPages = *blank;
    }
    return {};
}

void writeText(const PageText& text, Reply& reply)
{
    reply["text"] = text.plainText();
    Reply words = Reply::array();
    for (const PageWord& w : text.words)
        words.push_back(Reply{{"text", w.text}, {"x", w.x}, {"y", w.y}, {"w", w.w}, {"h", w.h}, {"conf", w.conf}});
    reply["words"] = std::move(words);
}

void getImageText(Dispatcher& d, ScanSession& session, const nlohmann::json& request, Reply first,
                  ConnectionId from, const Dispatcher::Completion& done)
{
    // Shared, so the completion callback can still fill and send this reply after the function has
    // returned.
    auto reply = std::make_shared<Reply>(std::move(first));
    (*reply)["imageCount"] = session.pages().count();
    const int64_t index = readInteger(request, "index");
    (*reply)["imageIndex"] = index;
    // The bound keeps the int cast lossless: a negative index, or one above int's range, gives
    // nullptr without calling at().
    const PagePtr page = index >= 0 && index < std::numeric_limits<int>::max() ? session.pages().at(int(index))
                                                                                : nullptr;
    if (!page) {
        writeText(PageText{}, *reply);
        d.sendReply(from, *reply);
        // done() follows the sent reply on every path, which ends the command.
        return done();
    }
    // Recognition takes seconds: on the pipeline's workers, the answer back on this thread.
    const std::string languages = session.processing().ocrLanguages;
    PagePipeline::recognize(page, languages, &d,
                            [&d, reply, from, done](std::shared_ptr<const PageText> text, const std::string& error) {
                                // A null text still yields an empty text and no words. The reply
                                // gets only a generic error, while the detailed message goes to
                                // the log.
                                writeText(text ? *text : PageText{}, *reply);
                                if (!text) {
                                    qCWarning(lcProtocol) << "text recognition failed:" << error.c_str();
                                    (*reply)["error"] = "text recognition failed";
                                }
                                d.sendReply(from, *reply);
                                done();
                            });
}

} // namespace

void addProcessingCommands(Dispatcher& d, ScanSession& session)
{
    d.addCommand("setProcessing", [&d, &session](const nlohmann::json& request, Reply& reply, ConnectionId from) {
        ProcessingSettings settings = session.processing();
        const std::string error = changedSettings(request, settings);
        if (error.empty())
            session.setProcessing(settings);
        writeSettings(session.processing(), reply);
        if (!error.empty())
            reply["error"] = error;
        d.sendReply(from, reply);
    });
    d.addAsyncCommand("getImageText", [&d, &session](const nlohmann::json& request, Reply reply, ConnectionId from,
                                                      Dispatcher::Completion done) {
        getImageText(d, session, request, std::move(reply), from, done);
    });
}

} // namespace tavimo
