// Before any Qt header: Qt's "emit" keyword is a member name of the ANTLR lexer.
#include <antlr3.h>

#include "sip/SipInterposition.h"
#include "sip/SipLibraryLog.h"

#include <belle-sip/belle-sip.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "core/LibraryLog.h"

namespace {

thread_local int quietDepth = 0;
std::atomic<uint64_t> parserCount{0};

void onBelleSipLine(const char*, BctbxLogLevel level, const char* format, va_list arguments) {
    if (quietDepth > 0) {
        return;
    }
    char text[2048];
    std::vsnprintf(text, sizeof(text), format, arguments);
    const char* name = level >= BCTBX_LOG_FATAL ? "fatal" : level >= BCTBX_LOG_ERROR ? "error" : "warning";
    SipLibraryLog::write("belle-sip", name, QByteArray(text));
}

// Replaces the ANTLR runtime's printing of a syntax error on standard error.
void onRecognitionError(pANTLR3_BASE_RECOGNIZER recognizer, pANTLR3_UINT8* tokenNames) {
    pANTLR3_EXCEPTION exception = recognizer && recognizer->state ? recognizer->state->exception : nullptr;
    if (quietDepth > 0 || !exception) {
        return;
    }
    // The grammar's rules file their errors under a general name and keep the particular one as message.
    QByteArray text(exception->message ? static_cast<const char*>(exception->message)
                    : exception->name  ? static_cast<const char*>(exception->name)
                                       : "syntax error");
    text += " at line " + QByteArray::number(exception->line) + ":" +
            QByteArray::number(exception->charPositionInLine);
    // As the runtime itself names the token it missed.
    const bool expects = exception->type == ANTLR3_MISSING_TOKEN_EXCEPTION ||
                         exception->type == ANTLR3_UNWANTED_TOKEN_EXCEPTION ||
                         exception->type == ANTLR3_MISMATCHED_TOKEN_EXCEPTION;
    if (expects && tokenNames && exception->expecting != ANTLR3_TOKEN_EOF) {
        text += ", expecting " + QByteArray(reinterpret_cast<const char*>(tokenNames[exception->expecting]));
    }
    SipLibraryLog::write("sip parser", "warning", text);
}

template <typename Function>
Function nextDefinition(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

namespace SipLibraryLog {

void install() {
    static std::once_flag once;
    std::call_once(once, [] {
        belle_sip_set_log_handler(onBelleSipLine);
        belle_sip_set_log_level(BELLE_SIP_LOG_WARNING);
    });
}

void setBudget(int lines, int interval) {
    LibraryLog::setBudget(lines, interval);
}

void write(const char* origin, const char* level, const QByteArray& text) {
    LibraryLog::write(origin, level, text);
}

void flush() {
    LibraryLog::flush();
}

uint64_t parsersCreated() {
    return parserCount.load(std::memory_order_relaxed);
}

QuietScope::QuietScope() {
    ++quietDepth;
}

QuietScope::~QuietScope() {
    --quietDepth;
}

}  // namespace SipLibraryLog

// belle-sip creates every parser and lexer of its grammars through these two ANTLR runtime
// functions; defined here, they take the runtime's place in this program (the calls go through the
// dynamic linker) and give each recognizer our reporting of syntax errors.
extern "C" SIP_INTERPOSED pANTLR3_PARSER antlr3ParserNewStream(ANTLR3_UINT32 sizeHint,
                                                               pANTLR3_TOKEN_STREAM stream,
                                                               pANTLR3_RECOGNIZER_SHARED_STATE state) {
    static const auto runtime = nextDefinition<decltype(&antlr3ParserNewStream)>("antlr3ParserNewStream");
    parserCount.fetch_add(1, std::memory_order_relaxed);
    pANTLR3_PARSER parser = runtime ? runtime(sizeHint, stream, state) : nullptr;
    if (parser && parser->rec) {
        parser->rec->displayRecognitionError = onRecognitionError;
    }
    return parser;
}

extern "C" SIP_INTERPOSED pANTLR3_LEXER antlr3LexerNewStream(ANTLR3_UINT32 sizeHint,
                                                             pANTLR3_INPUT_STREAM input,
                                                             pANTLR3_RECOGNIZER_SHARED_STATE state) {
    static const auto runtime = nextDefinition<decltype(&antlr3LexerNewStream)>("antlr3LexerNewStream");
    pANTLR3_LEXER lexer = runtime ? runtime(sizeHint, input, state) : nullptr;
    if (lexer && lexer->rec) {
        lexer->rec->displayRecognitionError = onRecognitionError;
    }
    return lexer;
}
