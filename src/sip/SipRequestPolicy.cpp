#include "sip/SipRequestPolicy.h"

#include <QByteArray>
#include <QList>

#include "sip/SipStack.h"

namespace {

// The comma-separated values of every header called name, trimmed, empty ones left out.
QList<QByteArray> valuesOf(belle_sip_request_t* request, const char* name) {
    QList<QByteArray> values;
    for (const bctbx_list_t* item = belle_sip_message_get_headers(BELLE_SIP_MESSAGE(request), name); item;
         item = item->next) {
        const char* text = belle_sip_header_get_unparsed_value(BELLE_SIP_HEADER(item->data));
        for (const QByteArray& value : QByteArray(text ? text : "").split(',')) {
            if (!value.trimmed().isEmpty()) {
                values.append(value.trimmed());
            }
        }
    }
    return values;
}

bool hasHeader(belle_sip_request_t* request, const char* name) {
    return belle_sip_message_get_header(BELLE_SIP_MESSAGE(request), name) != nullptr;
}

// Whether a media range of Accept ("type/subtype;params") takes application/sdp.
bool acceptsSdp(const QByteArray& range) {
    const QByteArray type = range.split(';').first().trimmed().toLower();
    return type == "application/sdp" || type == "application/*" || type == "*/*";
}

belle_sip_response_t* refuse(belle_sip_request_t* request, int status, const char* header = nullptr,
                             const QByteArray& value = QByteArray()) {
    belle_sip_response_t* response = belle_sip_response_create_from_request(request, status);
    belle_sip_message_t* message = BELLE_SIP_MESSAGE(response);
    if (belle_sip_header_to_t* to = belle_sip_message_get_header_by_type(message, belle_sip_header_to_t);
        to && !belle_sip_header_to_get_tag(to)) {
        belle_sip_header_to_set_random_tag(to);
    }
    belle_sip_message_add_header(message,
                                 belle_sip_header_create("User-Agent", SipStack::userAgent().constData()));
    if (header) {
        belle_sip_message_add_header(message, belle_sip_header_create(header, value.constData()));
    }
    return response;
}

}  // namespace

namespace SipRequestPolicy {

belle_sip_response_t* refusal(belle_sip_request_t* request) {
    const QByteArray method = belle_sip_request_get_method(request);
    if (method == "ACK" || method == "CANCEL") {
        return nullptr;  // never answered, or answered by the stack
    }
    if (!belle_sip_request_get_uri(request)) {
        return refuse(request, 416);  // an absolute URI of another scheme
    }
    const QList<QByteArray> required = valuesOf(request, "Require");
    if (!required.isEmpty()) {
        return refuse(request, 420, "Unsupported", required.join(", "));
    }
    const bool offer = method == "INVITE" || method == "UPDATE";
    auto* type =
        belle_sip_message_get_header_by_type(BELLE_SIP_MESSAGE(request), belle_sip_header_content_type_t);
    if (offer && belle_sip_message_get_body_size(BELLE_SIP_MESSAGE(request)) > 0 && type &&
        (qstricmp(belle_sip_header_content_type_get_type(type), "application") != 0 ||
         qstricmp(belle_sip_header_content_type_get_subtype(type), "sdp") != 0)) {
        return refuse(request, 415, "Accept", "application/sdp");
    }
    if (method == "INVITE" && hasHeader(request, "Accept")) {
        const QList<QByteArray> accepted = valuesOf(request, "Accept");
        if (std::none_of(accepted.begin(), accepted.end(), acceptsSdp)) {
            return refuse(request, 406, "Accept", "application/sdp");
        }
    }
    return nullptr;
}

}  // namespace SipRequestPolicy
