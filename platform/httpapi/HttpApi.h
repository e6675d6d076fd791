#pragma once
// The calls and records of the Windows HTTP Server API (version 2) that our
// server uses, served over TCP sockets.
//
// What is offered: a request queue, a server session, a URL group with its URLs
// ("http://+:PORT/", "http://*:PORT/", "http://localhost:PORT/" or
// "http://127.0.0.1:PORT/"; port 0 picks a free port, see HttpGetUrlGroupPort)
// bound to the queue, receiving the next request, receiving its entity body, and
// sending one response with its whole body, from memory or from files. Calls
// are synchronous (an OVERLAPPED must be nullptr), except that a body may be
// received overlapped: its result then comes to the thread pool's I/O object
// bound to the queue's handle (CreateThreadpoolIo), so no thread waits for a
// slow client's bytes.
//
// What the layer does on its own, as the kernel service does: HTTP/1.1 with
// keep-alive; heads of at most kHttpMaximumHeadBytes (longer ones are answered
// 431 and closed); malformed requests answered 400 and closed; the cooked path
// percent-decoded, its "." and ".." segments resolved so it never rises above
// "/", a path that decodes to a zero byte or to invalid UTF-8 answered 400;
// the raw query passed on undecoded; "100 Continue" sent when a client that
// asked for it is first read from; "Content-Length" of every response
// computed from its entity chunks; idle and body waits bounded in time.
//
// A receive whose buffer is too small for the request fails with
// ERROR_MORE_DATA, and that request is dropped with its connection unanswered
// (receiving a given request again by its identifier is not offered).

#include <cstdint>

#include "platform/base/WindowsTypes.h"
#include "platform/win32/Errors.h"

struct sockaddr;

// Status codes of these calls that the Win32 layer does not define itself.
inline constexpr DWORD NO_ERROR = 0;
inline constexpr DWORD ERROR_SHARING_VIOLATION = 32;
inline constexpr DWORD ERROR_HANDLE_EOF = 38;
inline constexpr DWORD ERROR_CONNECTION_INVALID = 1229;

// The largest request head (request line and header fields) the layer reads.
inline constexpr ULONG kHttpMaximumHeadBytes = 16384;

using HTTP_OPAQUE_ID = ULONGLONG;
using HTTP_REQUEST_ID = HTTP_OPAQUE_ID;
using HTTP_CONNECTION_ID = HTTP_OPAQUE_ID;
using HTTP_RAW_CONNECTION_ID = HTTP_OPAQUE_ID;
using HTTP_SERVER_SESSION_ID = HTTP_OPAQUE_ID;
using HTTP_URL_GROUP_ID = HTTP_OPAQUE_ID;
using HTTP_URL_CONTEXT = HTTP_OPAQUE_ID;
inline constexpr HTTP_OPAQUE_ID HTTP_NULL_ID = 0;

struct OVERLAPPED;
using LPOVERLAPPED = OVERLAPPED*;
struct SECURITY_ATTRIBUTES;
using PSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

struct HTTPAPI_VERSION {
  USHORT HttpApiMajorVersion;
  USHORT HttpApiMinorVersion;
};
inline constexpr HTTPAPI_VERSION HTTPAPI_VERSION_2 = {2, 0};

inline constexpr ULONG HTTP_INITIALIZE_SERVER = 0x1;
inline constexpr ULONG HTTP_INITIALIZE_CONFIG = 0x2;

// Fill the caller's buffer before returning, unless the body ends first.
inline constexpr ULONG HTTP_RECEIVE_REQUEST_ENTITY_BODY_FLAG_FILL_BUFFER = 0x1;

enum HTTP_VERB {
  HttpVerbUnparsed,
  HttpVerbUnknown,
  HttpVerbInvalid,
  HttpVerbOPTIONS,
  HttpVerbGET,
  HttpVerbHEAD,
  HttpVerbPOST,
  HttpVerbPUT,
  HttpVerbDELETE,
  HttpVerbTRACE,
  HttpVerbCONNECT,
  HttpVerbTRACK,
  HttpVerbMOVE,
  HttpVerbCOPY,
  HttpVerbPROPFIND,
  HttpVerbPROPPATCH,
  HttpVerbMKCOL,
  HttpVerbLOCK,
  HttpVerbUNLOCK,
  HttpVerbSEARCH,
  HttpVerbMaximum
};

// Known header slots. Request and response share 0 to 19; from 20 on the two
// lists differ.
enum HTTP_HEADER_ID {
  HttpHeaderCacheControl = 0,
  HttpHeaderConnection = 1,
  HttpHeaderDate = 2,
  HttpHeaderKeepAlive = 3,
  HttpHeaderPragma = 4,
  HttpHeaderTrailer = 5,
  HttpHeaderTransferEncoding = 6,
  HttpHeaderUpgrade = 7,
  HttpHeaderVia = 8,
  HttpHeaderWarning = 9,
  HttpHeaderAllow = 10,
  HttpHeaderContentLength = 11,
  HttpHeaderContentType = 12,
  HttpHeaderContentEncoding = 13,
  HttpHeaderContentLanguage = 14,
  HttpHeaderContentLocation = 15,
  HttpHeaderContentMd5 = 16,
  HttpHeaderContentRange = 17,
  HttpHeaderExpires = 18,
  HttpHeaderLastModified = 19,

  HttpHeaderAccept = 20,
  HttpHeaderAcceptCharset = 21,
  HttpHeaderAcceptEncoding = 22,
  HttpHeaderAcceptLanguage = 23,
  HttpHeaderAuthorization = 24,
  HttpHeaderCookie = 25,
  HttpHeaderExpect = 26,
  HttpHeaderFrom = 27,
  HttpHeaderHost = 28,
  HttpHeaderIfMatch = 29,
  HttpHeaderIfModifiedSince = 30,
  HttpHeaderIfNoneMatch = 31,
  HttpHeaderIfRange = 32,
  HttpHeaderIfUnmodifiedSince = 33,
  HttpHeaderMaxForwards = 34,
  HttpHeaderProxyAuthorization = 35,
  HttpHeaderReferer = 36,
  HttpHeaderRange = 37,
  HttpHeaderTe = 38,
  HttpHeaderTranslate = 39,
  HttpHeaderUserAgent = 40,
  HttpHeaderRequestMaximum = 41,

  HttpHeaderAcceptRanges = 20,
  HttpHeaderAge = 21,
  HttpHeaderEtag = 22,
  HttpHeaderLocation = 23,
  HttpHeaderProxyAuthenticate = 24,
  HttpHeaderRetryAfter = 25,
  HttpHeaderServer = 26,
  HttpHeaderSetCookie = 27,
  HttpHeaderVary = 28,
  HttpHeaderWwwAuthenticate = 29,
  HttpHeaderResponseMaximum = 30,

  HttpHeaderMaximum = 41
};

struct HTTP_VERSION {
  USHORT MajorVersion;
  USHORT MinorVersion;
};

// Texts are not zero-terminated: their lengths are in bytes.
struct HTTP_KNOWN_HEADER {
  USHORT RawValueLength;
  PCSTR pRawValue;
};

struct HTTP_UNKNOWN_HEADER {
  USHORT NameLength;
  USHORT RawValueLength;
  PCSTR pName;
  PCSTR pRawValue;
};

// The request's URL in UTF-16, "http://host:port/path?query". pAbsPath,
// pHost and pQueryString point into pFullUrl, whose text is zero-terminated;
// lengths are in bytes without the terminator. The path is decoded and
// resolved, the query ("?" included) is as the client sent it.
struct HTTP_COOKED_URL {
  USHORT FullUrlLength;
  USHORT HostLength;
  USHORT AbsPathLength;
  USHORT QueryStringLength;
  PCWSTR pFullUrl;
  PCWSTR pHost;
  PCWSTR pAbsPath;
  PCWSTR pQueryString;
};

struct HTTP_TRANSPORT_ADDRESS {
  sockaddr* pRemoteAddress;
  sockaddr* pLocalAddress;
};

enum HTTP_DATA_CHUNK_TYPE { HttpDataChunkFromMemory, HttpDataChunkFromFileHandle, HttpDataChunkMaximum };

// Bytes of a file from StartingOffset; a Length of HTTP_BYTE_RANGE_TO_EOF
// takes them up to the file's end.
struct HTTP_BYTE_RANGE {
  ULONGLONG StartingOffset;
  ULONGLONG Length;
};
inline constexpr ULONGLONG HTTP_BYTE_RANGE_TO_EOF = ~0ULL;

struct HTTP_DATA_CHUNK {
  HTTP_DATA_CHUNK_TYPE DataChunkType;
  union {
    struct {
      PVOID pBuffer;
      ULONG BufferLength;
    } FromMemory;
    // Sent from the file by the layer, which keeps its own reference to the
    // file until the bytes have gone.
    struct {
      HTTP_BYTE_RANGE ByteRange;
      HANDLE FileHandle;
    } FromFileHandle;
  };
};

// The layer's own: a file is an open descriptor here, and a chunk's
// FileHandle carries it.
inline HANDLE HttpFileHandleFromDescriptor(int descriptor) {
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(descriptor));
}

struct HTTP_REQUEST_HEADERS {
  USHORT UnknownHeaderCount;
  HTTP_UNKNOWN_HEADER* pUnknownHeaders;
  USHORT TrailerCount;
  HTTP_UNKNOWN_HEADER* pTrailers;
  HTTP_KNOWN_HEADER KnownHeaders[HttpHeaderRequestMaximum];
};

struct HTTP_RESPONSE_HEADERS {
  USHORT UnknownHeaderCount;
  HTTP_UNKNOWN_HEADER* pUnknownHeaders;
  USHORT TrailerCount;
  HTTP_UNKNOWN_HEADER* pTrailers;
  HTTP_KNOWN_HEADER KnownHeaders[HttpHeaderResponseMaximum];
};

// One received request, laid out at the start of the caller's buffer with
// every text it points to behind it in the same buffer.
struct HTTP_REQUEST {
  ULONG Flags;
  HTTP_CONNECTION_ID ConnectionId;
  HTTP_REQUEST_ID RequestId;
  HTTP_URL_CONTEXT UrlContext;
  HTTP_VERSION Version;
  HTTP_VERB Verb;
  USHORT UnknownVerbLength;
  USHORT RawUrlLength;
  PCSTR pUnknownVerb;
  PCSTR pRawUrl;
  HTTP_COOKED_URL CookedUrl;
  HTTP_TRANSPORT_ADDRESS Address;
  HTTP_REQUEST_HEADERS Headers;
  ULONGLONG BytesReceived;
  USHORT EntityChunkCount;
  HTTP_DATA_CHUNK* pEntityChunks;
  HTTP_RAW_CONNECTION_ID RawConnectionId;
  PVOID pSslInfo;
};
using PHTTP_REQUEST = HTTP_REQUEST*;

struct HTTP_RESPONSE {
  ULONG Flags;
  HTTP_VERSION Version;
  USHORT StatusCode;
  USHORT ReasonLength;
  PCSTR pReason;
  HTTP_RESPONSE_HEADERS Headers;
  USHORT EntityChunkCount;
  HTTP_DATA_CHUNK* pEntityChunks;
};
using PHTTP_RESPONSE = HTTP_RESPONSE*;

enum HTTP_SERVER_PROPERTY {
  HttpServerAuthenticationProperty,
  HttpServerLoggingProperty,
  HttpServerQosProperty,
  HttpServerTimeoutsProperty,
  HttpServerQueueLengthProperty,
  HttpServerStateProperty,
  HttpServer503VerbosityProperty,
  HttpServerBindingProperty,
};

struct HTTP_PROPERTY_FLAGS {
  ULONG Present : 1;
};

struct HTTP_BINDING_INFO {
  HTTP_PROPERTY_FLAGS Flags;
  HANDLE RequestQueueHandle;
};

ULONG HttpInitialize(HTTPAPI_VERSION version, ULONG flags, PVOID reserved);
ULONG HttpTerminate(ULONG flags, PVOID reserved);

ULONG HttpCreateRequestQueue(HTTPAPI_VERSION version, PCWSTR name, PSECURITY_ATTRIBUTES security, ULONG flags,
                             HANDLE* requestQueue);
// Stops listening, closes every connection and releases every blocked call of
// the queue with ERROR_OPERATION_ABORTED (or a failed send or body receive).
ULONG HttpShutdownRequestQueue(HANDLE requestQueue);
ULONG HttpCloseRequestQueue(HANDLE requestQueue);

ULONG HttpCreateServerSession(HTTPAPI_VERSION version, HTTP_SERVER_SESSION_ID* sessionId, ULONG reserved);
ULONG HttpCloseServerSession(HTTP_SERVER_SESSION_ID sessionId);

ULONG HttpCreateUrlGroup(HTTP_SERVER_SESSION_ID sessionId, HTTP_URL_GROUP_ID* urlGroupId, ULONG reserved);
ULONG HttpCloseUrlGroup(HTTP_URL_GROUP_ID urlGroupId);
ULONG HttpAddUrlToUrlGroup(HTTP_URL_GROUP_ID urlGroupId, PCWSTR fullyQualifiedUrl, HTTP_URL_CONTEXT context,
                           ULONG reserved);
// Only HttpServerBindingProperty (an HTTP_BINDING_INFO) is understood.
ULONG HttpSetUrlGroupProperty(HTTP_URL_GROUP_ID urlGroupId, HTTP_SERVER_PROPERTY property, PVOID information,
                              ULONG length);
// The layer's own: the TCP port a bound URL group listens on (the chosen one
// when its URL named port 0).
ULONG HttpGetUrlGroupPort(HTTP_URL_GROUP_ID urlGroupId, USHORT* port);

// Waits for the next request (requestId HTTP_NULL_ID), or takes again a request
// that did not fit before (its identifier). bytesReturned gets the bytes used,
// or the bytes needed with ERROR_MORE_DATA, when the buffer's RequestId names
// the request for the second call.
ULONG HttpReceiveHttpRequest(HANDLE requestQueue, HTTP_REQUEST_ID requestId, ULONG flags, PHTTP_REQUEST buffer,
                             ULONG bufferLength, ULONG* bytesReturned, LPOVERLAPPED overlapped);
// NO_ERROR with the bytes received, or ERROR_HANDLE_EOF once the body has ended.
// A body cut short by the client or by the wait limit fails with
// ERROR_CONNECTION_INVALID. With an OVERLAPPED the call returns
// ERROR_IO_PENDING, and that status and byte count come to the I/O object's
// callback (also in the record's Internal and InternalHigh); any other result
// means no completion comes.
ULONG HttpReceiveRequestEntityBody(HANDLE requestQueue, HTTP_REQUEST_ID requestId, ULONG flags, PVOID buffer,
                                   ULONG bufferLength, ULONG* bytesReturned, LPOVERLAPPED overlapped);
// Sends the one response of the request, its body in memory and file chunks;
// a file range past the file's end, or a handle that is no regular file, is
// refused with ERROR_INVALID_PARAMETER. The call returns once the socket took
// what it takes at once; the layer sends the rest. A header
// name that is not a token, or a reason or header value holding CR, LF or a
// zero byte, is refused with ERROR_INVALID_PARAMETER, and the request's
// connection is then closed unanswered.
ULONG HttpSendHttpResponse(HANDLE requestQueue, HTTP_REQUEST_ID requestId, ULONG flags, PHTTP_RESPONSE response,
                           PVOID cachePolicy, ULONG* bytesSent, PVOID reserved1, ULONG reserved2,
                           LPOVERLAPPED overlapped, PVOID logData);
