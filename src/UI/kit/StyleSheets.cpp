#include "UI/kit/StyleSheets.h"

namespace StyleSheets {

QString menuStyleSheet() {
    return QStringLiteral(
        "QMenu{background-color:#ffffff;font-family:Arial;font-size:9pt;font-weight:bold;color:#000000;"
        "min-width:110px;border:1px solid rgb(200,200,200);padding-top:5px;padding-bottom:5px;}"
        "QMenu::item{min-width:80px;min-height:27px;padding:0px 10px 0px 20px;}"
        "QMenu::item:selected{background-color:rgb(233,233,233);color:#000000;}"
        "QMenu::separator{height:1px;background:rgb(200,200,200);margin-left:1px;margin-right:1px;}");
}

}  // namespace StyleSheets
