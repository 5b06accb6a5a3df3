// A SIP datagram as the user agent receives it: belle-sip's parser of incoming messages (the one its
// UDP channel uses) with its header check, then what our stack reads from a request or a response:
// method, From user and display name, Contact or Record-Route host and port, Via received/rport,
// Call-ID, an answer built from the request, and the SDP body. The same bytes go through the guard's
// check of a datagram, which must come back with a verdict within the datagram.

#include <belle-sip/belle-sip.h>

#include "FuzzSupport.h"
#include "SdpOffer.h"
#include "sip/SipDatagramCheck.h"

namespace {

QString hostAndPort(belle_sip_uri_t* uri) {
    if (!uri) {
        return QString();
    }
    return QString::fromUtf8(belle_sip_uri_get_host(uri)) + QLatin1Char(':') +
           QString::number(belle_sip_uri_get_port(uri));
}

void readAddresses(belle_sip_message_t* message) {
    if (auto* from = belle_sip_message_get_header_by_type(message, belle_sip_header_from_t)) {
        belle_sip_uri_t* uri = belle_sip_header_address_get_uri(BELLE_SIP_HEADER_ADDRESS(from));
        (void)QString::fromUtf8(uri ? belle_sip_uri_get_user(uri) : nullptr);
        (void)QString::fromUtf8(belle_sip_header_address_get_displayname(BELLE_SIP_HEADER_ADDRESS(from)));
    }
    if (auto* contact = belle_sip_message_get_header_by_type(message, belle_sip_header_contact_t)) {
        (void)hostAndPort(belle_sip_header_address_get_uri(BELLE_SIP_HEADER_ADDRESS(contact)));
    }
    if (auto* route = belle_sip_message_get_header_by_type(message, belle_sip_header_record_route_t)) {
        (void)hostAndPort(belle_sip_header_address_get_uri(BELLE_SIP_HEADER_ADDRESS(route)));
    }
    if (auto* via = belle_sip_message_get_header_by_type(message, belle_sip_header_via_t)) {
        (void)QString::fromUtf8(belle_sip_header_via_get_received(via));
        (void)belle_sip_header_via_get_rport(via);
    }
    if (auto* id = belle_sip_message_get_header_by_type(message, belle_sip_header_call_id_t)) {
        (void)QByteArray(belle_sip_header_call_id_get_call_id(id));
    }
}

void readBody(belle_sip_message_t* message) {
    const char* body = belle_sip_message_get_body(message);
    const size_t size = belle_sip_message_get_body_size(message);
    if (body && size > 0) {
        SdpOffer::read(QByteArray(body, static_cast<qsizetype>(size)));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    FuzzSupport::initialise(argc, argv);
    belle_sip_set_log_level(BELLE_SIP_LOG_FATAL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    belle_sip_object_pool_t* pool = belle_sip_object_pool_push();
    if (size <= size_t(SipDatagramCheck::kMaxDatagram)) {
        const SipDatagramVerdict verdict =
            SipDatagramCheck::check(reinterpret_cast<const char*>(data), int(size));
        if (verdict.offset < 0 || verdict.length < 0 ||
            size_t(verdict.offset) + size_t(verdict.length) > size) {
            __builtin_trap();  // a verdict outside the datagram
        }
    }
    size_t used = 0;
    belle_sip_message_t* message =
        belle_sip_message_parse_raw(reinterpret_cast<const char*>(data), size, &used);
    if (message) {
        belle_sip_object_ref(message);
        if (used < size) {
            // The rest of the datagram is the body, as far as Content-Length says.
            belle_sip_header_content_length_t* length =
                belle_sip_message_get_header_by_type(message, belle_sip_header_content_length_t);
            const size_t declared = length ? belle_sip_header_content_length_get_content_length(length) : 0;
            const size_t available = size - used;
            if (declared > 0) {
                belle_sip_message_set_body(message, reinterpret_cast<const char*>(data) + used,
                                           declared < available ? declared : available);
            }
        }
        if (belle_sip_message_check_headers(message)) {
            readAddresses(message);
            if (BELLE_SIP_OBJECT_IS_INSTANCE_OF(message, belle_sip_request_t)) {
                belle_sip_request_t* request = BELLE_SIP_REQUEST(message);
                (void)QByteArray(belle_sip_request_get_method(request));
                // Every request is answered; the answer copies Via, From, To, Call-ID and CSeq.
                belle_sip_response_t* answer = belle_sip_response_create_from_request(request, 200);
                char* text = belle_sip_object_to_string(answer);
                belle_sip_free(text);
            } else {
                (void)belle_sip_response_get_status_code(BELLE_SIP_RESPONSE(message));
            }
            readBody(message);
        }
        belle_sip_object_unref(message);
    }
    belle_sip_object_unref(pool);
    return 0;
}
