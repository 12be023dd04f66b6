/*
 * Registers three asynchronous commands that load pages from a URL, save all pages to a local
 * file, and load a file the user picks. Each handler starts a session document operation and
 * returns at once. The operation's callback sends the reply and then calls the Completion. The
 * Completion is also called on the early exits: a refused save path and a cancelled pick. Only the
 * save path sends a reply on its early exit.
 */
#include "protocol/FileCommands.h"

#include "protocol/ValueReader.h"
#include "session/PageDocument.h"
#include "session/PageList.h"
#include "session/SaveTarget.h"
#include "session/ScanSession.h"

#include <memory>

namespace tavimo {

namespace {

// Blanks and control characters go from both ends.
QString trimmedName(const QString& name)
{
    // A code unit is dropped when its value is 32 or less, which covers the space and every
    // control character; " \tscan.pdf\n" becomes "scan.pdf", and an all-blank name becomes empty,
    // which the caller treats as a cancel.
    qsizetype first = 0, last = name.size();
    while (first < last && name.at(first).unicode() <= 32)
        ++first;
    while (last > first && name.at(last - 1).unicode() <= 32)
        --last;
    return name.mid(first, last - first);
}

void loadImageFromUrl(Dispatcher& d, ScanSession& session, const nlohmann::json& request, Reply first,
                      ConnectionId from, const Dispatcher::Completion& done)
{
    // The reply is held in shared storage so that the callback, which runs after this function has
    // returned, can still fill it and send it.
    auto reply = std::make_shared<Reply>(std::move(first));
    const std::string url = readText(request, "url");
    // The callback ignores the success flag, so a failed download still gets a reply.
    session.document().loadPagesFromUrl(QString::fromStdString(url), [&d, &session, reply, from, done](bool) {
        // The count after the load, whatever came of it.
        (*reply)["imageCount"] = session.pages().count();
        d.sendReply(from, *reply);
        // The Completion comes after the reply is sent, so later messages are handled only once
        // this answer is out.
        done();
    });
}

void saveAllImageToLocal(Dispatcher& d, ScanSession& session, const FileControl& control, const nlohmann::json& request, Reply first,
                         ConnectionId from, const Dispatcher::Completion& done)
{
    auto reply = std::make_shared<Reply>(std::move(first));
    (*reply)["imageCount"] = session.pages().count();
    // fromStdString takes the whole string: a NUL stays in the name, and the rule refuses it.
    const QString filename = QString::fromStdString(readText(request, "filename"));
    // The reply does not tell whether the file was written, nor whether the path was refused.
    if (!isAllowedSaveTarget(filename, control.saveFolders ? control.saveFolders() : QStringList())) {
        d.sendReply(from, *reply);
        // The Completion must run on this early path too, or the messages queued behind this one
        // would keep waiting.
        return done();
    }
    // The write's result is ignored; the reply carries only the count taken before the write.
    session.document().saveAllToFile(filename, [&d, reply, from, done](bool) {
        d.sendReply(from, *reply);
        done();
    });
}

void openClientLocalfile(Dispatcher& d, ScanSession& session, const FileControl& control, Reply first,
                         ConnectionId from, const Dispatcher::Completion& done)
{
    // Without a chooseFile callback the name is empty, and that takes the same path as a cancelled
    // dialog.
    const QString name = control.chooseFile ? trimmedName(control.chooseFile()) : QString();
    if (name.isEmpty())
        return done();   // cancelled: nothing is sent
    session.document().loadFileIntoList(name, [&d, &session, reply = std::move(first), from, done](bool ok) mutable {
        // A file that could not be read ends the message without a reply.
        if (ok) {
            reply["imageCount"] = session.pages().count();
            // With an empty list the reply has imageCount 0 and no "images" member at all.
            if (session.pages().count() > 0) {
                Reply images = Reply::array();
                for (std::string& text : session.document().encodeAllPagesBase64())
                    images.push_back(std::move(text));
                reply["images"] = std::move(images);
            }
            d.sendReply(from, reply);
        }
        done();
    });
}

} // namespace

// The save handler copies control and the open handler then moves it, so the copy must come first;
// reversed, the save handler would hold empty callbacks and check paths against an empty folder
// list.
void addFileCommands(Dispatcher& d, ScanSession& session, FileControl control)
{
    // The dispatcher and session are captured by reference, so both must outlive every registered
    // handler.
    d.addAsyncCommand("loadImageFromUrl", [&d, &session](const nlohmann::json& request, Reply reply, ConnectionId from,
                                                          Dispatcher::Completion done) {
        loadImageFromUrl(d, session, request, std::move(reply), from, done);
    });
    d.addAsyncCommand("saveAllImageToLocal", [&d, &session, control](const nlohmann::json& request, Reply reply,
                                                                      ConnectionId from, Dispatcher::Completion done) {
        saveAllImageToLocal(d, session, control, request, std::move(reply), from, done);
    });
    d.addAsyncCommand("openClientLocalfile", [&d, &session, control = std::move(control)](
                                                 const nlohmann::json&, Reply reply, ConnectionId from,
                                                 Dispatcher::Completion done) {
        openClientLocalfile(d, session, control, std::move(reply), from, done);
    });
}

} // namespace tavimo
