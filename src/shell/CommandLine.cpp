/*
 * Separates the program's own leading flags from the rest of the command line, then uses
 * QCommandLineParser only to spot help and version requests. --headless and --recover are matched
 * by position and removed before parsing, and result.arguments keeps what remains as given,
 * whether or not the parser accepts it.
 */
#include "shell/CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstring>

namespace tavimo {

namespace {
const char* const kHeadless = "--headless";
const char* const kRecover = "--recover";
}

bool headlessRequested(int argc, char* argv[])
{
    // Uses plain C strings because this runs before any application object exists; only argv[1] is
    // checked.
    return argc > 1 && std::strcmp(argv[1], kHeadless) == 0;
}

CommandLine parseCommandLine(const QStringList& given)
{
    CommandLine result;
    QStringList arguments = given;
    // Order matters: "--recover --headless" sets recover and leaves --headless among the
    // arguments, since --headless is only looked for first.
    if (arguments.size() > 1 && arguments.at(1) == QLatin1String(kHeadless)) {
        result.headless = true;
        arguments.removeAt(1);
    }
    if (arguments.size() > 1 && arguments.at(1) == QLatin1String(kRecover)) {
        result.recover = true;
        arguments.removeAt(1);
    }
    // Taken before parsing, so arguments holds the same list whether or not it turns out to be a
    // help or version request.
    result.arguments = arguments.mid(1);

    QCommandLineParser parser;
    parser.setApplicationDescription(QCoreApplication::translate(
        "CommandLine", "让本机浏览器中的网页使用扫描仪。服务在后台运行，托盘图标打开扫描窗口。"));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    // Listed so the help text shows them; a leading one has already been removed, so only a
    // repeated one would reach the parser.
    parser.addOption(QCommandLineOption(
        QStringLiteral("headless"),
        QCoreApplication::translate("CommandLine", "只运行服务，不显示窗口和托盘图标（须为第一个参数）")));
    parser.addOption(QCommandLineOption(
        QStringLiteral("recover"),
        QCoreApplication::translate("CommandLine", "启动时恢复上次异常退出时未保存的页面（在 --headless 之后或为第一个参数）")));
    parser.addPositionalArgument(
        QStringLiteral("parameters"),
        QCoreApplication::translate("CommandLine",
                                    "启动参数，一个参数，形如 key=value&key=value；键：\n"
                                    "devname：扫描仪名称\n"
                                    "clearall：true 清空页面\n"
                                    "color：bw、gray 或其他为彩色\n"
                                    "dpix、dpiy：分辨率\n"
                                    "useadf：true/false 自动进纸器\n"
                                    "hidebtnupload：true/false 隐藏上传按钮"),
        QStringLiteral("[key=value&key=value]"));

    // Only a command line made of these options alone is ours; everything else (a start-up
    // parameter text that begins with "-" included) goes on untouched.
    if (!parser.parse(arguments) || !parser.positionalArguments().isEmpty())
        return result;
    // --help-all gives the same help text as --help.
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        result.exitNow = true;
        result.output = parser.helpText();
    } else if (parser.isSet(version)) {
        result.exitNow = true;
        result.output = QCoreApplication::applicationName() + u' ' + QCoreApplication::applicationVersion() + u'\n';
    }
    return result;
}

} // namespace tavimo
