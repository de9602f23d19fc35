#include "net/UrlText.h"

#include <QRegularExpression>

namespace Orvane {
namespace Launcher {

QString UrlText::Safe(const QString& p_Url)
{
    return Scrub(p_Url);
}

QString UrlText::Scrub(const QString& p_Text)
{
    // "scheme://user[:password]@host": the part before the last '@' of the authority goes.
    static const QRegularExpression s_UserInfo(QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://)[^/?#\\s\"']*@"));
    QString l_Text = p_Text;
    // A bare "user:password@host" (a proxy written without its scheme).
    static const QRegularExpression s_Bare(QStringLiteral("(^|[\\s\"'(=])[^\\s\"'/@:]+:[^\\s\"'/@]*@"));
    l_Text.replace(s_UserInfo, QStringLiteral("\\1"));
    l_Text.replace(s_Bare, QStringLiteral("\\1"));
    return l_Text;
}

} // namespace Launcher
} // namespace Orvane
