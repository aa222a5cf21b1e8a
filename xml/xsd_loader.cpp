/*
 * Loads XSD schemas through libxml2 and rebuilds them as the model of TQZXSD. A load puts a
 * context in a thread-local pointer, parses the documents through input callbacks that check each
 * included resource, and collects the results in a TQZSchemaCache, whose counted roots several
 * caches can share. Commit swaps the new cache in and lets TQZXSDBuilder walk libxml2's private
 * structures, which is allowed only after a version check and self-test. Maps from declaration to
 * model item prevent duplicates and end recursion. Model items keep raw pointers into the schemas,
 * so the model must be disposed of before its cache.
 */
#include "xml/xsd_loader.h"

#include <dlfcn.h>
#include <libxml/hash.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/schemasInternals.h>
#include <libxml/tree.h>
#include <libxml/uri.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlschemas.h>
#include <libxml/xmlschemastypes.h>
#include <libxml/xmlversion.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/errors/except_utils.h"
#include "core/log/log.h"
#include "core/text/format.h"
#include "xml/libxml_setup.h"

// libxml2's own error report (exported, declared for the library's own sources only).
extern "C" void __xmlSimpleError(int domain, int code, xmlNodePtr node, const char* msg,
                                 const char* extra);

namespace qz {

// ---------------------------------------------------------------------------------------
// libxml2 2.9.14 schema internals. These structures are private to libxml2's xmlschemas.c;
// their layout is checked by version and by a self-test (on first use) before any walk reads them.
namespace lx {

// The structures in this namespace are reached by casting libxml2's own pointers, so no member may
// be added, dropped, reordered or retyped. Here the first nbItems slots are in use and sizeItems
// is the capacity.
struct ItemList {
  void** items;
  int nbItems;
  int sizeItems;
};

// The common head of the component structures. Code reads type through this view first and only
// then casts to Particle, ModelGroup or an element declaration.
struct TreeItem {
  xmlSchemaTypeType type;
  xmlSchemaAnnotPtr annot;
  TreeItem* next;
  TreeItem* children;
};

// Occurrence bounds belong to the particle, not to what it contains: an element with minOccurs 0
// and maxOccurs unbounded is a Particle holding 0 and kUnbounded, whose children points to the
// element declaration.
struct Particle {
  xmlSchemaTypeType type;
  xmlSchemaAnnotPtr annot;
  TreeItem* next;
  TreeItem* children;  // the term
  int minOccurs;
  int maxOccurs;
  xmlNodePtr node;
};

// A group has no bounds of its own; ContentModel takes them from the particle that points to it.
struct ModelGroup {
  xmlSchemaTypeType type;
  xmlSchemaAnnotPtr annot;
  TreeItem* next;
  TreeItem* children;  // the first particle
  xmlNodePtr node;
};

// Ties a complex type to an attribute declaration. Because occurs and defValue sit here, a
// reference to a shared declaration can be required or have its own default without changing the
// declaration.
struct AttributeUse {
  xmlSchemaTypeType type;
  xmlSchemaAnnotPtr annot;
  AttributeUse* next;
  xmlSchemaAttributePtr attrDecl;
  int flags;
  xmlNodePtr node;
  int occurs;
  const xmlChar* defValue;
  void* defVal;
};
constexpr int kAttrUseFixed = 1 << 0;

struct SchemaRelation;

// An import (or main) bucket of a schema's schemasImports table.
struct ImportBucket {
  // Members that nothing here reads must stay as well, since they fix the offsets of locals and
  // schema.
  int type;
  int flags;
  const xmlChar* schemaLocation;
  const xmlChar* origTargetNamespace;
  const xmlChar* targetNamespace;
  xmlDocPtr doc;
  SchemaRelation* relations;
  int located;
  int parsed;
  int imported;
  int preserveDoc;
  ItemList* globals;
  // ComplexFromAttributes searches this list for attribute declarations that are absent from a
  // type's uses.
  ItemList* locals;
  xmlSchemaPtr schema;
};

// The number 1073741824, which libxml2 stores for maxOccurs="unbounded". The self-test compares a
// parsed bound with it.
constexpr int kUnbounded = 1 << 30;

}  // namespace lx

namespace {

constexpr int kTypeBasic = XML_SCHEMA_TYPE_BASIC;                 // 1
constexpr int kTypeAny = XML_SCHEMA_TYPE_ANY;                     // 2
constexpr int kTypeSimple = XML_SCHEMA_TYPE_SIMPLE;               // 4
constexpr int kTypeComplex = XML_SCHEMA_TYPE_COMPLEX;             // 5
constexpr int kTypeSequence = XML_SCHEMA_TYPE_SEQUENCE;           // 6
constexpr int kTypeChoice = XML_SCHEMA_TYPE_CHOICE;               // 7
constexpr int kTypeAll = XML_SCHEMA_TYPE_ALL;                     // 8
constexpr int kTypeElement = XML_SCHEMA_TYPE_ELEMENT;             // 14
constexpr int kTypeAttribute = XML_SCHEMA_TYPE_ATTRIBUTE;         // 15
constexpr int kTypeParticle = XML_SCHEMA_TYPE_PARTICLE;           // 25
constexpr int kTypeAttributeUse = XML_SCHEMA_TYPE_ATTRIBUTE_USE;  // 26

// Null becomes an empty string, so callers need no check for absent names or values. Afterwards an
// absent namespace and an empty one look the same.
std::string Str(const xmlChar* s) { return s ? reinterpret_cast<const char*>(s) : std::string(); }
const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// Stored inside the call_once of CheckInternalsOnce and atomic because any thread may read it
// later.
std::atomic<int> gInternalsState{0};  // 0 unknown, 1 supported, -1 not supported
// Set while this thread runs the self-test: its own walk may read the internals.
thread_local bool tInSelfTest = false;

void CheckInternalsOnce();

// The early return matters: the self-test runs inside a call_once and loads a schema, which leads
// back here through AddSchema. Entering the same call_once again from that thread would never
// finish.
void RequireInternals() {
  if (tInSelfTest) return;
  CheckInternalsOnce();
  if (gInternalsState.load() == 1) return;
  CreateErrorFmt("libxml2 %s is not supported for reading XSD schemas (2.9.14 is required)",
                 {std::string(xmlParserVersion)})
      ->Raise();
}

// ---------------------------------------------------------------------------------------
// Load context and input callbacks.

struct TQZSchemaLoadContext {
  // The context lives on the stack of AddSchema for one document load. Loader and storage are
  // borrowed and must outlast that call.
  TQZXMLDocumentLoader* FLoader = nullptr;
  IQZFileStorage* Storage = nullptr;
  // Location of the document being read at the moment. InputOpen moves it to the opened document
  // and InputClose puts the earlier value back, so relative references resolve against the
  // document that contains them.
  std::string BaseLocation;
  // The callbacks are called from libxml2's C code and must not throw through it, so a failure is
  // parked here and raised once the parser has returned.
  ExceptionPtr Error;
  // Error is a refused resource ("No access ..."): the parser's own failure goes before it.
  bool ErrorIsRefusal = false;
};

// The callbacks are registered for the whole process and the open call receives only a URI, so
// this pointer is their way to the current load. Null means that this thread is not loading a
// schema.
thread_local TQZSchemaLoadContext* tCurrentLoad = nullptr;

// One opened resource: its whole text, checked before libxml2 sees a byte of it.
struct TQZSchemaInput {
  std::string Data;
  size_t Position = 0;
  // Since each input remembers the base it replaced, nested includes unwind like a stack.
  std::string PreviousBaseLocation;
  bool Refused = false;  // a resource this load may not read: every read fails
};

// The largest schema document read through the storage (the web has its own cap).
constexpr int64_t kMaxSchemaDocumentSize = 64ll << 20;
// Types built inside one another (a type whose content holds an element of the next type ...):
// a schema nesting them deeper is refused rather than built on the stack without end.
constexpr int32_t kMaxSchemaTypeNesting = 256;

// The first error is kept and later ones are dropped, as they may only follow from it. The refusal
// flag is stored together with the error it describes.
void RecordError(TQZSchemaLoadContext& ctx, ExceptionPtr e, bool refusal = false) {
  if (ctx.Error) return;
  ctx.Error = std::move(e);
  ctx.ErrorIsRefusal = refusal;
}

// During a load every URI is claimed, so libxml2 does not go on to its built-in file and network
// handlers. Threads without a load decline and keep the usual handling.
int InputMatch(const char* /*uri*/) { return tCurrentLoad ? 1 : 0; }

// Set by InputOpen when it refused the resource it was asked for: the entity loader then
// reports it to libxml2 as a resource that could not be located.
thread_local bool tLastOpenRefused = false;

// A refused resource still answers a handle: a null answer would let libxml2 fall back to its
// own file and network loaders, which read anything the process can reach.
void* Refuse() {
  // Read by SchemaEntityLoader right after the open returns on the same thread.
  tLastOpenRefused = true;
  auto* input = new TQZSchemaInput;
  input->Refused = true;
  // InputClose restores this value for every handle, refused ones included. Left empty, it would
  // wipe the base location of the document that is still being read.
  input->PreviousBaseLocation = tCurrentLoad ? tCurrentLoad->BaseLocation : std::string();
  return input;
}

bool IsWebAddress(std::string_view location) {
  return HasURIScheme(location, "http") || HasURIScheme(location, "https");
}

// Reads until the stream returns zero or a negative count. The limit is tested after each 64 KiB
// chunk, so at most one chunk beyond it is held in memory; exactly 67108864 bytes still pass.
std::string ReadWhole(IQZStream& stream, std::string_view location) {
  std::string data;
  uint8_t chunk[64 * 1024];
  for (;;) {
    int32_t n = stream.Read(std::span<uint8_t>(chunk, sizeof chunk), sizeof chunk);
    if (n <= 0) break;
    data.append(reinterpret_cast<const char*>(chunk), static_cast<size_t>(n));
    if (static_cast<int64_t>(data.size()) > kMaxSchemaDocumentSize)
      CreateErrorFmt("Schema document %s exceeds %d bytes", {location, kMaxSchemaDocumentSize})
          ->Raise();
  }
  return data;
}

// libxml2 reads included and imported schema documents itself, with entity substitution on
// (XML_PARSE_NOENT). So every such document is parsed here first with the safe options; one
// that is not well-formed on its own or that has a document type declaration (entities,
// an external subset) is refused before libxml2 sees it.
void CheckSchemaDocument(const std::string& data, std::string_view location) {
  // The tree built here serves only as a check and is discarded; libxml2 later parses the same
  // bytes again for the schema.
  xmlParserCtxtPtr c = xmlNewParserCtxt();
  if (!c) RaiseLibXml2Error(nullptr);
  // The cast to int keeps the full length because ReadWhole stops at 64 MiB. The two extra options
  // silence printed messages, while the error itself stays readable from the parser context.
  xmlDocPtr doc = xmlCtxtReadMemory(c, data.data(), static_cast<int>(data.size()), nullptr, nullptr,
                                    kLibXml2ParseOptions | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  // The error is created while the context still exists but raised only after document and context
  // are freed; raising it earlier would leak both.
  OwnedException error;
  if (!doc)
    error = CreateXMLParseError(xmlCtxtGetLastError(c));
  else if (doc->intSubset || doc->extSubset)
    error = CreateErrorFmt(
        "Schema document %s has a document type declaration and cannot be loaded", {location});
  if (doc) xmlFreeDoc(doc);
  xmlFreeParserCtxt(c);
  if (error) error->Raise();
}

// Unescapes and resolves the URI, fetches the whole text, checks it and returns a handle that
// InputClose deletes. During a load, a failure gives a refused handle with the reason recorded in
// the context, and no exception reaches libxml2.
void* InputOpen(const char* uri) {
  TQZSchemaLoadContext* ctx = tCurrentLoad;
  if (!ctx) return nullptr;
  std::string location;
  try {
    // libxml2 passes the URI in escaped form, so "my%20types.xsd" has to become "my types.xsd"
    // before the storage can find it. If unescaping fails, the raw URI is used.
    if (char* unescaped = xmlURIUnescapeString(uri, 0, nullptr)) {
      location = unescaped;
      xmlFree(unescaped);
    } else {
      location = uri;
    }
    bool accessible = false, isRemote = false;
    std::string resolved;
    // A location with the storage prefix names its storage entry directly and skips resolution
    // against the base. It is accessible only if there is a storage that can map it to a local
    // path.
    if (location.rfind(kFileStorageURIPrefix, 0) == 0) {
      resolved = location.substr(kFileStorageURIPrefix.size());
      // Receives the path only because the call needs an output; the file itself is opened later
      // through the storage by its resolved name.
      std::string local;
      accessible = ctx->Storage && ctx->Storage->TryGetLocalPath(resolved, local);
    } else {
      resolved = location;
      accessible = ResolveResourceLocation(resolved, ctx->Storage, ctx->BaseLocation, isRemote);
      // Other schemes (ftp:, data:, jar: ...) are never fetched.
      if (accessible && isRemote && !IsWebAddress(resolved)) accessible = false;
    }
    Ref<IQZStream> stream;
    std::unique_ptr<THTTPContext> request;
    if (accessible && isRemote) {
      if (!ctx->FLoader) CreateFieldNotInitializedError(nullptr, "FLoader")->Raise();
      // An exception from the request is swallowed on purpose: the stream stays null, and the
      // resource is then reported as inaccessible like any other failed download.
      try {
        ctx->FLoader->HttpGet(stream, resolved, false, request);
      } catch (...) {
        stream = nullptr;
      }
      // An error status can come with a readable body, so the stream alone does not prove success.
      if (!stream || !request || !request->IsSuccess()) accessible = false;
    } else if (accessible) {
      LogInfo(Format("Schema resource %s read from the file storage", {resolved}));
      stream = ctx->Storage->OpenFile(resolved, fomOpenRead, sfmShareDenyWrite);
    }
    if (!accessible) {
      if (isRemote || ctx->Storage) {
        LogWarn(Format("Schema resource %s was refused", {location}));
      } else {
        LogWarn(
            Format("Loading of %s to %s document was not performed because it cannot be "
                   "checked via file storage",
                   {location, ctx->BaseLocation}));
      }
      // Also without a storage the load fails (libxml2 would skip a missing import).
      RecordError(*ctx, CreateErrorFmt("No access to %s document", {location}), true);
      return Refuse();
    }
    auto* input = new TQZSchemaInput;
    // Frees the input if reading or checking throws. Ownership passes to libxml2 only with the
    // release at the end.
    std::unique_ptr<TQZSchemaInput> owned(input);
    input->Data = ReadWhole(*stream, location);
    // The text is complete in memory by now, so stream and request are let go before the check and
    // the schema parse.
    stream = nullptr;
    request.reset();
    CheckSchemaDocument(input->Data, location);
    // The base moves only after the document has passed its check. If the check fails, the base is
    // unchanged and Refuse saves the right value.
    input->PreviousBaseLocation = ctx->BaseLocation;
    ctx->BaseLocation = resolved;
    return owned.release();
  } catch (...) {
    // Recorded without the refusal flag, so Parse raises this error in preference to libxml2's own
    // message.
    LogWarn(Format("Schema resource %s was refused", {location}));
    RecordError(*ctx, AdoptException(std::current_exception()));
    return Refuse();
  }
}

// Follows libxml2's read contract: bytes copied, 0 at the end, -1 on failure. For 10000 bytes and
// a 4000-byte buffer the calls return 4000, 4000, 2000 and then 0.
int InputRead(void* handle, char* buffer, int length) {
  auto* input = static_cast<TQZSchemaInput*>(handle);
  if (input->Refused) return -1;
  if (length <= 0) return 0;
  size_t n = std::min(static_cast<size_t>(length), input->Data.size() - input->Position);
  std::memcpy(buffer, input->Data.data() + input->Position, n);
  input->Position += n;
  return static_cast<int>(n);
}

// Accepts handles from both InputOpen and Refuse. The base is restored before the delete because
// the value is stored in the input itself.
int InputClose(void* handle) {
  auto* input = static_cast<TQZSchemaInput*>(handle);
  if (TQZSchemaLoadContext* ctx = tCurrentLoad) ctx->BaseLocation = input->PreviousBaseLocation;
  delete input;
  return 0;
}

// Appends the text libxml2 could not parse in a URI (non-ASCII characters) to its last part.
int ContinueParseURI(xmlURIPtr uri, const char* rest) {
  if (!uri || !rest) return 0;
  // Picks the last part that is present: fragment, then query, then path. xmlStrcat may move the
  // string, so its result has to be written back into the URI.
  xmlChar** part = uri->fragment    ? reinterpret_cast<xmlChar**>(&uri->fragment)
                   : uri->query_raw ? reinterpret_cast<xmlChar**>(&uri->query_raw)
                                    : reinterpret_cast<xmlChar**>(&uri->path);
  *part = xmlStrcat(*part, X(rest));
  return 0;
}

// The loader that was active before registration; it goes on serving threads that have no schema
// load running.
xmlExternalEntityLoader gPreviousEntityLoader = nullptr;

// Inside a schema load, documents may be opened (includes, imports), but nothing that a
// document itself refers to (external entities, DTDs) is loaded.
xmlParserInputPtr SchemaEntityLoader(const char* url, const char* id, xmlParserCtxtPtr ctxt) {
  // The replacement applies to the whole process, so other XML parsing must still reach the loader
  // it used before.
  if (!tCurrentLoad) return gPreviousEntityLoader ? gPreviousEntityLoader(url, id, ctxt) : nullptr;
  // A parser of its own for an external entity has a raised input_id; one that is already
  // reading a document loads a DTD or an entity. Neither is loaded.
  if (!ctxt || ctxt->inputNr > 0 || ctxt->input_id > 1) {
    LogWarn(Format("External entity %s of a schema document was not loaded",
                   {std::string(url ? url : "")}));
    return nullptr;
  }
  // A schema document: straight to the input callbacks, no catalog look-up.
  tLastOpenRefused = false;
  // Opens through InputOpen on this thread before it returns, which is why the flag is cleared
  // just before and tested just after.
  xmlParserInputPtr input = xmlNewInputFromFile(ctxt, url);
  if (input && tLastOpenRefused) {
    // Reported as an I/O failure, so that libxml2 treats the resource as not located: a
    // missing import is skipped (the recorded refusal is raised after the parse), a missing
    // include fails the parse with its own message.
    xmlFreeInputStream(input);
    input = nullptr;
    __xmlSimpleError(XML_FROM_IO, XML_IO_LOAD_ERROR, nullptr,
                     "failed to load external entity \"%s\"\n", url);
  }
  tLastOpenRefused = false;
  return input;
}

void RegisterInputCallbacks() {
  static std::once_flag once;
  static std::mutex lock;
  std::lock_guard guard(lock);
  std::call_once(once, [] {
    InitLibXml2();
    // libxml2 asks the callbacks registered last first, so these come ahead of the handlers
    // registered earlier.
    xmlRegisterInputCallbacks(&InputMatch, &InputOpen, &InputRead, &InputClose);
    // Must be read before the replacement below. Read afterwards, it would be SchemaEntityLoader
    // itself, which would then call itself without end outside a load.
    gPreviousEntityLoader = xmlGetExternalEntityLoader();
    xmlSetExternalEntityLoader(&SchemaEntityLoader);
    using TSetContinue = void (*)(int (*)(xmlURIPtr, const char*));
    // Looked up by name at run time, because a direct reference would not link against a libxml2
    // that lacks the function. Without it schemas still load and only a message is logged.
    if (auto f = reinterpret_cast<TSetContinue>(dlsym(RTLD_DEFAULT, "xmlSetContinueParseURIFunc")))
      f(&ContinueParseURI);
    else
      LogError("libxml2 library does not have functionality of not ASCII characters in URI");
  });
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The parsed-schema cache.

namespace {

struct TValidHandler {
  bool Called = false;
  std::string Message;  // the last message received
};

// Formats one message in the C variadic style libxml2 expects. The buffer keeps at most 2047
// characters, so a message of 3000 is cut, and a formatting failure leaves an empty text. Trailing
// line breaks are removed, and each call overwrites the message before it.
void ValidReport(void* user, const char* msg, ...) {
  auto* h = static_cast<TValidHandler*>(user);
  h->Called = true;
  char buffer[2048];
  va_list args;
  va_start(args, msg);
  int n = vsnprintf(buffer, sizeof buffer, msg ? msg : "", args);
  va_end(args);
  h->Message.assign(buffer,
                    n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), sizeof buffer - 1));
  while (!h->Message.empty() && (h->Message.back() == '\n' || h->Message.back() == '\r'))
    h->Message.pop_back();
}

}  // namespace

// One parsed schema, owned jointly by the caches that list it. The count starts at 1 for the cache
// that creates it. Document is null when libxml2 read the main document from a location itself.
struct TQZRootSchema {
  xmlSchemaPtr Schema = nullptr;
  xmlDocPtr Document = nullptr;  // the main document: parsed components point into it
  std::atomic<int32_t> RefCount{1};
};

// Holds counted shares of parsed roots plus a flat list of every schema inside them. Copying is
// disabled because a plain copy would release the roots twice; Assign makes a counted copy
// instead.
class TQZSchemaCache {
 public:
  TQZSchemaCache() = default;
  TQZSchemaCache(const TQZSchemaCache&) = delete;
  TQZSchemaCache& operator=(const TQZSchemaCache&) = delete;
  ~TQZSchemaCache() { ReleaseRoots(); }

  // Takes document over in every case.
  void AddFromDocument(xmlDocPtr document) {
    // A context made from a document leaves the document to the caller. It is therefore freed
    // here, freed by Parse on failure, or kept by the root for as long as the schema.
    xmlSchemaParserCtxtPtr ctxt = xmlSchemaNewDocParserCtxt(document);
    if (!ctxt) {
      xmlFreeDoc(document);
      RaiseLibXml2Error(nullptr);
    }
    xmlSchemaPtr schema = Parse(ctxt, document);
    AddRoot(schema, document);
  }

  // libxml2 opens the location itself, through the registered callbacks during a load, so there is
  // no document for the root to own.
  void AddFromLocation(const std::string& location) {
    xmlSchemaParserCtxtPtr ctxt = xmlSchemaNewParserCtxt(location.c_str());
    if (!ctxt) RaiseLibXml2Error(nullptr);
    AddRoot(Parse(ctxt, nullptr), nullptr);
  }

  void CheckValid() {
    for (TQZRootSchema* root : fRoots) {
      TValidHandler handler;
      xmlSchemaValidCtxtPtr v = xmlSchemaNewValidCtxt(root->Schema);
      if (!v) RaiseLibXml2Error(nullptr);
      xmlSchemaSetValidErrors(v, &ValidReport, &ValidReport, &handler);
      xmlSchemaIsValid(v);
      // Freed before the message is raised, so a failed check leaves no context behind.
      xmlSchemaFreeValidCtxt(v);
      if (handler.Called) CreateError(handler.Message)->Raise();
    }
  }

  // Shares the parsed roots rather than parsing again. This cache's own roots are released first,
  // so source has to be a different cache.
  void Assign(const TQZSchemaCache& source) {
    ReleaseRoots();
    for (TQZRootSchema* r : source.fRoots) {
      // Relaxed order is enough for the increment: source already holds a share, so the count
      // cannot drop to zero meanwhile.
      r->RefCount.fetch_add(1, std::memory_order_relaxed);
      fRoots.push_back(r);
    }
    Schemas = source.Schemas;
  }

  int32_t RootCount() const { return static_cast<int32_t>(fRoots.size()); }

  // Searches the newest root first, so a declaration added last is found before one of the same
  // name in an older root. Returns null if no root has it.
  xmlSchemaElementPtr FindElementDeclaration(const std::string& name, const std::string& ns) {
    // libxml2 files the schema without a target namespace under the key "##" in its import table.
    const xmlChar* key = ns.empty() ? X("##") : X(ns.c_str());
    for (auto it = fRoots.rbegin(); it != fRoots.rend(); ++it) {
      xmlSchemaPtr schema = (*it)->Schema;
      if (!schema->schemasImports) continue;
      auto* bucket = static_cast<lx::ImportBucket*>(xmlHashLookup(schema->schemasImports, key));
      if (!bucket || !bucket->schema || !bucket->schema->elemDecl) continue;
      if (auto* decl = static_cast<xmlSchemaElementPtr>(
              xmlHashLookup(bucket->schema->elemDecl, X(name.c_str()))))
        return decl;
    }
    return nullptr;
  }

  // Finds the root that contains a given schema, which may be the root itself or the schema of one
  // of its import buckets. Callers need it because the import table hangs on the root.
  xmlSchemaPtr FindRootOf(xmlSchemaPtr schema) {
    const xmlChar* key = schema->targetNamespace ? schema->targetNamespace : X("##");
    for (TQZRootSchema* r : fRoots) {
      if (r->Schema == schema) return r->Schema;
      if (!r->Schema->schemasImports) continue;
      auto* bucket = static_cast<lx::ImportBucket*>(xmlHashLookup(r->Schema->schemasImports, key));
      if (bucket && bucket->schema == schema) return r->Schema;
    }
    return nullptr;
  }

  std::vector<xmlSchemaPtr> Schemas;

 private:
  // Uses up the context in every case and frees the document on failure, so the caller has nothing
  // to clean up when this throws.
  static xmlSchemaPtr Parse(xmlSchemaParserCtxtPtr ctxt, xmlDocPtr document) {
    // Clears an error left by earlier work on this thread, which could otherwise be reported as
    // the cause of this parse's failure.
    xmlResetLastError();
    xmlSchemaPtr schema = xmlSchemaParse(ctxt);
    xmlSchemaFreeParserCtxt(ctxt);
    if (!schema) {
      if (document) xmlFreeDoc(document);
      // The parser's own error goes before a refused resource; other failures inside the
      // callbacks (a read error, a missing loader) are raised as they are.
      if (tCurrentLoad && tCurrentLoad->Error && !tCurrentLoad->ErrorIsRefusal) {
        ExceptionPtr recorded = std::move(tCurrentLoad->Error);
        recorded->Raise();
      }
      RaiseLibXml2Error(nullptr);
    }
    return schema;
  }

  // The import table has a bucket for the main schema as well, so a schema that imports one other
  // namespace adds two entries to Schemas. Buckets without a schema are passed over.
  void AddRoot(xmlSchemaPtr schema, xmlDocPtr document) {
    auto* root = new TQZRootSchema;
    root->Schema = schema;
    root->Document = document;
    fRoots.push_back(root);
    if (schema->schemasImports)
      xmlHashScan(
          schema->schemasImports,
          [](void* payload, void* data, const xmlChar*) {
            auto* bucket = static_cast<lx::ImportBucket*>(payload);
            if (bucket && bucket->schema)
              static_cast<std::vector<xmlSchemaPtr>*>(data)->push_back(bucket->schema);
          },
          &Schemas);
    else
      Schemas.push_back(schema);
  }

  // Whoever drops the count from 1 to 0 frees the root; other caches keep it alive. The schema
  // goes before the document because its components point into that document.
  void ReleaseRoots() noexcept {
    for (TQZRootSchema* r : fRoots) {
      if (r->RefCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        xmlSchemaFree(r->Schema);
        if (r->Document) xmlFreeDoc(r->Document);
        delete r;
      }
    }
    fRoots.clear();
    Schemas.clear();
  }

  std::vector<TQZRootSchema*> fRoots;
};

// ---------------------------------------------------------------------------------------
// Value types.

bool MapXSDBuiltInType(int builtInType, TQZDataType& dataType,
                       TQZXSDDataTypeRefinement& refinement) {
  // Reset first so that the cases that set no refinement, boolean and the string-like types,
  // answer xmlNone. For an unknown type dataType is left as it was, so callers must look at the
  // result.
  refinement = xmlNone;
  switch (builtInType) {
    case XML_SCHEMAS_UNKNOWN:
      return false;
    // The XSD standard puts no limit on the digits of decimal and integer, so this family stays
    // text and the refinement tells its members apart. The bounded types from long to unsigned
    // byte become dtInteger.
    case XML_SCHEMAS_DECIMAL:
      dataType = dtString;
      refinement = xmlDecimal;
      return true;
    case XML_SCHEMAS_INTEGER:
      dataType = dtString;
      refinement = xmlInteger;
      return true;
    case XML_SCHEMAS_PINTEGER:
      dataType = dtString;
      refinement = xmlPosInteger;
      return true;
    case XML_SCHEMAS_NINTEGER:
      dataType = dtString;
      refinement = xmlNegInteger;
      return true;
    case XML_SCHEMAS_NPINTEGER:
      dataType = dtString;
      refinement = xmlNonPosInteger;
      return true;
    case XML_SCHEMAS_NNINTEGER:
      dataType = dtString;
      refinement = xmlNonNegInteger;
      return true;
    case XML_SCHEMAS_DATE:
      dataType = dtDateTime;
      refinement = xmlDate;
      return true;
    case XML_SCHEMAS_TIME:
      dataType = dtDateTime;
      refinement = xmlTime;
      return true;
    case XML_SCHEMAS_DATETIME:
      dataType = dtDateTime;
      refinement = xmlDateTime;
      return true;
    case XML_SCHEMAS_FLOAT:
      dataType = dtFloat;
      refinement = xmlFloat;
      return true;
    case XML_SCHEMAS_DOUBLE:
      dataType = dtFloat;
      refinement = xmlDouble;
      return true;
    case XML_SCHEMAS_BOOLEAN:
      dataType = dtBoolean;
      return true;
    case XML_SCHEMAS_LONG:
      dataType = dtInteger;
      refinement = xmlLong;
      return true;
    case XML_SCHEMAS_INT:
      dataType = dtInteger;
      refinement = xmlInt;
      return true;
    case XML_SCHEMAS_SHORT:
      dataType = dtInteger;
      refinement = xmlShort;
      return true;
    case XML_SCHEMAS_BYTE:
      dataType = dtInteger;
      refinement = xmlByte;
      return true;
    case XML_SCHEMAS_ULONG:
      dataType = dtInteger;
      refinement = xmlULong;
      return true;
    case XML_SCHEMAS_UINT:
      dataType = dtInteger;
      refinement = xmlUInt;
      return true;
    case XML_SCHEMAS_USHORT:
      dataType = dtInteger;
      refinement = xmlUShort;
      return true;
    case XML_SCHEMAS_UBYTE:
      dataType = dtInteger;
      refinement = xmlUByte;
      return true;
    case XML_SCHEMAS_ANYSIMPLETYPE:
      dataType = dtVariant;
      refinement = xmlAnySimple;
      return true;
    // The xmlAny refinement lets BuildType recognise this root type and pass over it when it looks
    // for the value type of simple content.
    case XML_SCHEMAS_ANYTYPE:
      dataType = dtString;
      refinement = xmlAny;
      return true;
    default:  // the string-like types, durations, g* dates, binaries, anyURI, QName ...
      dataType = dtString;
      return true;
  }
}

namespace {

// Reduces a type to one data type: a built-in type maps directly, a list becomes text, a union is
// combined from its members and a restriction follows its base. A restriction of a restriction of
// xs:int takes two steps and ends at dtInteger with xmlInt. The outputs mean nothing when the
// answer is false, and the depth limit ends chains that loop.
bool ResolveValueType(xmlSchemaTypePtr type, TQZDataType& dataType,
                      TQZXSDDataTypeRefinement& refinement, int depth = 0) {
  if (!type || depth > 64) return false;
  if (type->type == kTypeBasic) return MapXSDBuiltInType(type->builtInType, dataType, refinement);
  if (type->type != kTypeSimple && type->type != kTypeComplex) return false;
  int f = type->flags;
  if (f & (XML_SCHEMAS_TYPE_VARIETY_LIST | XML_SCHEMAS_TYPE_FINAL_LIST)) {
    dataType = dtString;
    refinement = xmlNone;
    return true;
  }
  if (f & (XML_SCHEMAS_TYPE_VARIETY_UNION | XML_SCHEMAS_TYPE_FINAL_UNION)) {
    std::vector<TQZXSD_SimpleDataTypeResolver::TResolvedType> list;
    for (xmlSchemaTypePtr t = type->baseType; t; t = t->next) {
      TQZDataType d;
      TQZXSDDataTypeRefinement r;
      if (t != type && ResolveValueType(t, d, r, depth + 1)) list.push_back({d, r});
      // An entry that is its own successor marks the end of the chain; without this test the loop
      // would not stop.
      if (t->next == t) break;
    }
    return TQZXSD_SimpleDataTypeResolver::Combine(list, dataType, refinement);
  }
  // A type that is its own base has nothing further to resolve and answers false.
  if (f & (XML_SCHEMAS_TYPE_DERIVATION_METHOD_RESTRICTION | XML_SCHEMAS_TYPE_FINAL_RESTRICTION))
    return type->baseType != type &&
           ResolveValueType(type->baseType, dataType, refinement, depth + 1);
  if (type->baseType) return MapXSDBuiltInType(type->baseType->builtInType, dataType, refinement);
  return false;
}

// Takes the first documentation child of an annotation, by local name so that the schema's prefix
// does not matter. A null node or no such child gives an empty text.
std::string DocumentationOf(xmlNodePtr node) {
  if (!node) return {};
  xmlNodePtr doc = XPathSelectNode(node, "./*[local-name()=\"documentation\"][1]");
  if (!doc) return {};
  xmlChar* content = xmlNodeGetContent(doc);
  std::string text = Str(content);
  // xmlNodeGetContent returns a newly allocated string that belongs to the caller.
  if (content) xmlFree(content);
  return text;
}

// Splits at the first line break: "Type 3\nsecond line" gives the comment "Type 3" and the whole
// text as hint. A single line goes to the comment and clears the hint, and so does a text that
// begins with a line break.
void SetDocumentation(TQZXSD_CommonData& item, const std::string& text) {
  size_t lf = text.find('\n');
  if (lf != std::string::npos && lf > 0) {
    std::string comment = text.substr(0, lf);
    if (!comment.empty() && comment.back() == '\r') comment.pop_back();
    while (!comment.empty() && static_cast<unsigned char>(comment.back()) <= 32) comment.pop_back();
    item.Comment = comment;
    item.Hint = text;
  } else {
    item.Comment = text;
    item.Hint.clear();
  }
}

// In the XSD vocabulary ref is the only attribute of an element declaration that starts with r, so
// the first letter decides. Attributes with a namespace are foreign and skipped.
bool HasRefAttribute(xmlNodePtr node) {
  if (!node) return false;
  for (xmlAttrPtr a = node->properties; a; a = a->next)
    if (!a->ns && a->name && a->name[0] == 'r') return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The walk from libxml2's parsed schemas into the model.

namespace {

TQZXSDBuildProbe gBuildProbe = nullptr;

// The self-test bypasses the hook, so an installed hook cannot affect whether libxml2 counts as
// supported. Copying the pointer means the one tested is the one called.
void Probe() {
  if (tInSelfTest) return;
  if (TQZXSDBuildProbe probe = gBuildProbe) probe();
}

// The payloads of a libxml2 hash table in its scan order.
std::vector<void*> HashPayloads(xmlHashTablePtr table) {
  std::vector<void*> out;
  if (table)
    xmlHashScan(
        table,
        [](void* payload, void* data, const xmlChar*) {
          static_cast<std::vector<void*>*>(data)->push_back(payload);
        },
        &out);
  return out;
}

}  // namespace

// Null switches the hook off. The pointer is a plain global, so it has to be set while no other
// thread is building.
void SetXSDBuildProbe(TQZXSDBuildProbe probe) noexcept { gBuildProbe = probe; }

// Keeps only the state of one walk; finished items and the declaration maps belong to the TQZXSD.
// An exception leaves entries in fBuilding, so a builder must not be used again after one.
class TQZXSDBuilder {
 public:
  TQZXSDBuilder(TQZXSD& xsd, TQZSchemaCache& cache) : fXsd(xsd), fCache(cache) {}

  void BuildAll() {
    fXsd.ClearModel();
    for (size_t i = 0; i < fCache.Schemas.size(); ++i) {
      xmlSchemaPtr schema = fCache.Schemas[i];
      // Set before anything is built, because WildcardDetails and ComplexFromAttributes read it.
      fCurrentSchema = schema;
      fXsd.AddNamespace(Str(schema->targetNamespace), static_cast<int32_t>(i));
      // The declarations are listed first and built outside libxml2's scan: no exception
      // ever unwinds through libxml2's frames.
      for (void* t : HashPayloads(schema->typeDecl)) BuildType(static_cast<xmlSchemaTypePtr>(t));
      for (void* e : HashPayloads(schema->elemDecl))
        GlobalElement(static_cast<xmlSchemaElementPtr>(e));
    }
    fXsd.SortElements();
  }

  // Returns the model item for a declaration, building it on first request. Null is a normal
  // answer for a type the model does not represent.
  IQZXSD_Type* BuildType(xmlSchemaTypePtr t) {
    if (!t) return nullptr;
    // The map can also hold null, which means the type was tried before and has no model item.
    auto known = fXsd.fTypesByDeclaration.find(t);
    if (known != fXsd.fTypesByDeclaration.end()) return known->second;
    // fBuilding holds the types still open on the current call path, so its size is the nesting
    // depth. With 256 open, the next one is refused.
    if (fBuilding.size() >= static_cast<size_t>(kMaxSchemaTypeNesting))
      CreateErrorFmt("Schema types nested deeper than %d levels", {kMaxSchemaTypeNesting})->Raise();
    if (!fBuilding.insert(t).second) return nullptr;  // a base chain that comes back to itself
    IQZXSD_Type* answer = nullptr;
    if (t->type == kTypeComplex) {
      switch (t->contentType) {
        // With no content, a type enters the model only through its attributes; without any the
        // answer stays null.
        case XML_SCHEMA_CONTENT_EMPTY:
          if (TQZXSD_ComplexType* ct = ComplexFromAttributes(t)) answer = Remember(t, ct);
          break;
        case XML_SCHEMA_CONTENT_ELEMENTS:
        case XML_SCHEMA_CONTENT_MIXED:
        case XML_SCHEMA_CONTENT_MIXED_OR_ELEMENTS: {
          TQZXSD_ComplexType* ct = ComplexFromAttributes(t);
          // No attributes were found, so the complex type has to be made here to carry the content
          // model.
          if (!ct) {
            ct = fXsd.AddComplexType();
            ct->XMLType = t;
            SetTypeNames(*ct, t);
          }
          // Remembered before the content is walked. A type "node" that contains an element of
          // type "node" then finds itself in the map instead of getting null from the fBuilding
          // test.
          answer = Remember(t, ct);
          ct->Mixed = t->contentType == XML_SCHEMA_CONTENT_MIXED;
          auto* particle = reinterpret_cast<lx::Particle*>(t->subtypes);
          if (particle && particle->type == kTypeParticle) ContentModel(*ct->Aggregator, particle);
          break;
        }
        case XML_SCHEMA_CONTENT_SIMPLE: {
          TQZXSD_ComplexType* ct = ComplexFromAttributes(t);
          bool found = false;
          TQZDataType d = dtNone;
          TQZXSDDataTypeRefinement r = xmlNone;
          // Looks along the bases for the first with a usable value type. xmlAny is passed over
          // because it says nothing about what the text holds.
          for (xmlSchemaTypePtr b = t->baseType; b; b = b->next) {
            if (ResolveValueType(b, d, r) && r != xmlAny) {
              found = true;
              break;
            }
            if (b->next == b) break;
          }
          if (ct) {
            // For simple content with attributes, Mixed records that the element carries a text
            // value.
            ct->Mixed = found;
            answer = Remember(t, ct);
          } else if (found) {
            TQZXSD_SimpleType* st = fXsd.AddSimpleType(d, r);
            st->XMLType = t;
            SetTypeNames(*st, t);
            answer = Remember(t, st);
          }
          break;
        }
        default:  // unknown, basic, any: not modelled
          break;
      }
    } else {
      TQZDataType d;
      TQZXSDDataTypeRefinement r;
      if (ResolveValueType(t, d, r)) {
        TQZXSD_SimpleType* st = fXsd.AddSimpleType(d, r);
        st->XMLType = t;
        SetTypeNames(*st, t);
        answer = Remember(t, st);
      } else {
        // Storing null saves resolving the same type again at each use.
        fXsd.fTypesByDeclaration[t] = nullptr;
      }
    }
    // The bases are built too, so that GetBaseType can later find them by name. The type itself is
    // still in fBuilding here, which stops a chain that leads back to it.
    for (xmlSchemaTypePtr b = t->baseType; b && b != t; b = b->next) {
      BuildType(b);
      if (b->next == b) break;
    }
    fBuilding.erase(t);
    return answer;
  }

  // Gives each global declaration exactly one model item, whether it is reached by the loop in
  // BuildAll, by a reference or as the head of a substitution group.
  TQZXSD_Element* GlobalElement(xmlSchemaElementPtr e) {
    if (!e) return nullptr;
    auto known = fXsd.fElementsByDeclaration.find(e);
    if (known != fXsd.fElementsByDeclaration.end()) return known->second;
    Probe();
    TQZXSD_Element* el = fXsd.AddElement();
    // Entered before the details are built, so a content model that refers back to this element
    // gets the same item rather than starting over.
    fXsd.fElementsByDeclaration[e] = el;
    // For a member of a substitution group refDecl points to the head. The head is built first if
    // necessary and then lists this element as a substitute.
    if (e->substGroup && e->refDecl && e->refDecl != e) {
      if (TQZXSD_Element* head = GlobalElement(e->refDecl)) head->AddSubstitute(el);
    }
    el->ItemName = Str(e->name);
    el->SetNamespaceURI(Str(e->targetNamespace));
    SetDocumentation(*el, DocumentationOf(e->annot ? e->annot->content : nullptr));
    fXsd.RegisterElement(el);
    ElementDetails(*el, e, nullptr);
    return el;
  }

  // Element details for the answer of AddTypedElement.
  void DescribeElement(TQZXSD_Element& el, xmlSchemaElementPtr e) {
    // Unlike GlobalElement, this neither registers the element nor enters it in the map;
    // AddTypedElement does both itself, so that it can undo a failure.
    el.ItemName = Str(e->name);
    el.SetNamespaceURI(Str(e->targetNamespace));
    SetDocumentation(el, DocumentationOf(e->annot ? e->annot->content : nullptr));
    ElementDetails(el, e, nullptr);
  }

  // Stops by the same rules as the loop in GetBaseType, so every index below this count reaches a
  // base. The argument must not be null.
  int32_t BaseTypesCount(xmlSchemaTypePtr t) {
    int32_t n = 0;
    for (xmlSchemaTypePtr b = t->baseType; b; b = b->next) {
      ++n;
      if (b->next == b) break;
    }
    return n;
  }

 private:
  // The probe runs first, so if it throws the map has no entry for the type.
  IQZXSD_Type* Remember(xmlSchemaTypePtr t, TQZXSD_TypeData* type) {
    Probe();
    type->XMLType = t;
    fXsd.fTypesByDeclaration[t] = type->TypeIntf();
    return type->TypeIntf();
  }

  // An unnamed type gets a generated name: with the counter at 4 it becomes __anonymous_type_5.
  // The counter is kept in the TQZXSD, so a later builder for the same object carries on from it.
  void SetTypeNames(TQZXSD_TypeData& type, xmlSchemaTypePtr t) {
    TQZXSD_CommonData& n = type.Names();
    n.ItemName = Str(t->name);
    n.SetNamespaceURI(Str(t->targetNamespace));
    SetDocumentation(n, DocumentationOf(t->annot ? t->annot->content : nullptr));
    if (n.ItemName.empty()) n.ItemName = Format("__anonymous_type_%d", {++fXsd.AnonymousTypeCount});
    fXsd.RegisterType(&type);
  }

  // Use is null when only the declaration is known; then the use attribute in the XML decides.
  // Prohibited attributes never enter the model.
  void AddAttribute(TQZXSD_ComplexType& ct, xmlSchemaAttributePtr decl, lx::AttributeUse* use) {
    if (!decl) return;
    std::string useText = GetXMLProp(decl->node, "use");
    bool prohibited = useText == "prohibited";
    bool required = useText == "required";
    if (use) {
      // A use carries the occurrence and value constraint of a reference too.
      required = use->occurs == XML_SCHEMAS_ATTR_USE_REQUIRED;
      prohibited = use->occurs == XML_SCHEMAS_ATTR_USE_PROHIBITED && useText == "prohibited";
    }
    if (prohibited) return;
    TQZXSD_Attribute* a = ct.AddAttribute();
    a->Required = required;
    a->ItemName = Str(decl->name);
    std::string doc;
    // An annotation can only be the first child of an attribute declaration, so its first letter
    // is enough. Another first child, such as simpleType, means there is no documentation.
    if (xmlNodePtr first = decl->node ? xmlFirstElementChild(decl->node) : nullptr)
      if (first->name && first->name[0] == 'a') doc = DocumentationOf(first);
    SetDocumentation(*a, doc);
    a->SetNamespaceURI(Str(decl->targetNamespace));
    const xmlChar* value = nullptr;
    bool fixed = false;
    // The value on the use wins: a reference with default "y" to a declaration with default "x"
    // gives "y". The fixed flag is read from the same place as the value.
    if (use && use->defValue) {
      value = use->defValue;
      fixed = (use->flags & lx::kAttrUseFixed) != 0;
    } else if (decl->defValue) {
      value = decl->defValue;
      fixed = (decl->flags & XML_SCHEMAS_ATTR_FIXED) != 0;
    }
    if (value) {
      if (fixed) {
        a->Restrictions->FixedValue = Str(value);
        a->Restrictions->DefaultValue.clear();
      } else {
        a->Restrictions->DefaultValue = Str(value);
        a->Restrictions->FixedValue.clear();
      }
    }
    a->SetXSDType(BuildType(decl->subtypes));
  }

  // Tries three sources in turn: the direct attribute list, the list of uses, and the attribute
  // nodes in the XML. Null means that none was found, and the caller decides whether a complex
  // type is needed.
  TQZXSD_ComplexType* ComplexFromAttributes(xmlSchemaTypePtr t) {
    TQZXSD_ComplexType* ct = nullptr;
    if (t->attributes) {
      ct = fXsd.AddComplexType();
      ct->XMLType = t;
      for (xmlSchemaAttributePtr a = t->attributes; a; a = a->next) AddAttribute(*ct, a, nullptr);
      ct->BuildAttributeIndex();
      SetTypeNames(*ct, t);
      return ct;
    }
    if (auto* uses = static_cast<lx::ItemList*>(t->attrUses)) {
      for (int i = 0; i < uses->nbItems; ++i) {
        auto* use = static_cast<lx::AttributeUse*>(uses->items[i]);
        // The list may hold other component kinds, which must not be read as an AttributeUse. The
        // complex type is made at the first real use, so a list without one gives null.
        if (!use || use->type != kTypeAttributeUse) continue;
        if (!ct) {
          ct = fXsd.AddComplexType();
          ct->XMLType = t;
        }
        AddAttribute(*ct, use->attrDecl, use);
      }
      if (ct) {
        ct->BuildAttributeIndex();
        SetTypeNames(*ct, t);
      }
      return ct;
    }
    // Attributes that libxml2 left out of the uses (all prohibited, for instance): find their
    // declarations among the local components of the schema's bucket.
    std::vector<xmlNodePtr> attributeNodes;
    // The letters "at" and a length of 9 accept "attribute" and reject "attributeGroup", which has
    // 14.
    for (xmlNodePtr c = t->node ? xmlFirstElementChild(t->node) : nullptr; c;
         c = xmlNextElementSibling(c))
      if (c->name && std::strncmp(reinterpret_cast<const char*>(c->name), "at", 2) == 0 &&
          xmlStrlen(c->name) == 9)
        attributeNodes.push_back(c);
    if (attributeNodes.empty()) return nullptr;
    // Made even if AddAttribute then drops every prohibited attribute; the type simply ends up
    // with none.
    ct = fXsd.AddComplexType();
    ct->XMLType = t;
    SetTypeNames(*ct, t);
    xmlSchemaPtr schema = fCurrentSchema;
    // A schema reached through an import has no import table of its own, so the table of its root
    // is used.
    if (schema && !schema->schemasImports) schema = fCache.FindRootOf(schema);
    lx::ImportBucket* bucket = nullptr;
    if (schema && schema->schemasImports)
      bucket = static_cast<lx::ImportBucket*>(
          xmlHashLookup(schema->schemasImports, t->targetNamespace ? t->targetNamespace : X("##")));
    if (bucket && bucket->locals) {
      for (xmlNodePtr n : attributeNodes) {
        // Matches by XML node rather than by name, so attributes of the same name in different
        // types are not confused.
        for (int i = 0; i < bucket->locals->nbItems; ++i) {
          auto* item = static_cast<xmlSchemaAttributePtr>(bucket->locals->items[i]);
          if (item && item->type == kTypeAttribute && item->node == n) {
            AddAttribute(*ct, item, nullptr);
            break;
          }
        }
      }
    }
    ct->BuildAttributeIndex();
    return ct;
  }

  // Serves global elements, with a null particle and bounds from the declaration, and local ones,
  // where the particle's bounds apply.
  template <class E>
  void ElementDetails(E& x, xmlSchemaElementPtr e, lx::Particle* p) {
    x.Restrictions->SetMinOcc(p ? p->minOccurs : e->minOccurs);
    x.Restrictions->SetMaxOcc(p ? p->maxOccurs : e->maxOccurs);
    x.Restrictions->SetNillable((e->flags & XML_SCHEMAS_ELEM_NILLABLE) != 0);
    // Tested first because a fixed value is stored in the same member as a default and would
    // otherwise be taken for one.
    if (e->flags & XML_SCHEMAS_ELEM_FIXED) {
      x.Restrictions->FixedValue = Str(e->value);
      x.Restrictions->DefaultValue.clear();
    } else if ((e->flags & XML_SCHEMAS_ELEM_DEFAULT) || e->value) {
      // libxml2 2.9.14 keeps a local element's default in value without the flag.
      x.Restrictions->DefaultValue = Str(e->value);
      x.Restrictions->FixedValue.clear();
    }
    x.SetNamespaceURI(Str(e->targetNamespace));
    x.IsAbstract = (e->flags & XML_SCHEMAS_ELEM_ABSTRACT) != 0;
    if (x.IsAbstract) {
      // All abstract elements share this one placeholder type, which the TQZXSD keeps. Their
      // declared type is not built from here.
      if (!fXsd.fNoneType) fXsd.fNoneType = Make<TQZXSD_SimpleType>(dtNone, xmlNone);
      x.SetXSDType(fXsd.fNoneType.get());
    } else {
      x.SetXSDType(BuildType(e->subtypes));
    }
  }

  // Fills an aggregator from a particle whose term is a sequence, choice or all group, and calls
  // itself for nested groups, one aggregator per level. Any other term leaves the aggregator as it
  // was.
  void ContentModel(TQZXSD_Aggregator& a, lx::Particle* p) {
    lx::TreeItem* term = p->children;
    if (!term) return;
    TQZXSDAggregateType kind;
    switch (term->type) {
      case kTypeSequence:
        kind = atSequence;
        break;
      case kTypeChoice:
        kind = atChoice;
        break;
      case kTypeAll:
        kind = atAll;
        break;
      default:
        return;
    }
    a.SetMinOcc(p->minOccurs);
    a.SetMaxOcc(p->maxOccurs);
    a.SetAggregateType(kind);
    auto* group = reinterpret_cast<lx::ModelGroup*>(term);
    for (lx::TreeItem* item = group->children; item; item = item->next) {
      if (item->type != kTypeParticle) continue;
      auto* q = reinterpret_cast<lx::Particle*>(item);
      lx::TreeItem* t = q->children;
      if (!t) continue;
      switch (t->type) {
        case kTypeAny: {
          TQZXSD_Wildcard* w = a.AddWildcard();
          w->ItemName = "any";
          std::string doc = DocumentationOf(q->annot ? q->annot->content : nullptr);
          // The fallback text is used only when there is no annotation at all; an annotation
          // without documentation gives an empty comment.
          if (q->annot)
            SetDocumentation(*w, doc);
          else
            w->Comment = "Any item";
          w->SetXSDType(fXsd.AddSimpleType(dtString, xmlAny));
          WildcardDetails(*w, reinterpret_cast<xmlSchemaWildcardPtr>(t), q);
          break;
        }
        case kTypeSequence:
        case kTypeChoice:
        case kTypeAll:
          ContentModel(*a.AddAggregator(), q);
          break;
        case kTypeElement: {
          auto* decl = reinterpret_cast<xmlSchemaElementPtr>(t);
          // For a reference and for a local element alike the term is an element declaration; only
          // the XML node of the particle tells them apart.
          if (HasRefAttribute(q->node)) {
            TQZXSD_Element* global = GlobalElement(decl);
            // The reference shares the global element but has its own bounds, since the same
            // element may be optional in one type and required in another.
            TQZXSD_ElementRef* r = a.AddElementRef(global);
            r->Restrictions->SetMinOcc(q->minOccurs);
            r->Restrictions->SetMaxOcc(q->maxOccurs);
            a.RegisterChildElement(r);
          } else {
            TQZXSD_Element* e = a.AddElement();
            e->ItemName = Str(decl->name);
            e->SetNamespaceURI(Str(decl->targetNamespace));
            SetDocumentation(*e, DocumentationOf(decl->annot ? decl->annot->content : nullptr));
            ElementDetails(*e, decl, q);
            a.RegisterChildElement(e);
          }
          break;
        }
        default:
          break;
      }
    }
  }

  // A wildcard for any namespace ends with Other false and an empty list. Otherwise the list holds
  // the allowed namespaces, or the excluded ones when Other is true.
  void WildcardDetails(TQZXSD_Wildcard& w, xmlSchemaWildcardPtr d, lx::Particle* p) {
    w.Restrictions->SetMinOcc(p->minOccurs);
    w.Restrictions->SetMaxOcc(p->maxOccurs);
    w.Restrictions->SetNillable(false);
    w.Restrictions->DefaultValue.clear();
    w.Restrictions->FixedValue.clear();
    w.ClearNamespaces();
    w.Other = false;
    if (!d || d->any) return;
    if (d->negNsSet) {
      // With target namespace "urn:bench", ##other excludes "urn:bench" and also names without a
      // namespace, so both are listed. Without a target namespace the empty string is listed once.
      std::string current = Str(fCurrentSchema ? fCurrentSchema->targetNamespace : nullptr);
      w.Other = true;
      w.AddNamespaceURI(current);
      if (!current.empty()) w.AddNamespaceURI("");
      return;
    }
    // A null value in the set stands for names without a namespace and becomes an empty string.
    for (xmlSchemaWildcardNsPtr ns = d->nsSet; ns; ns = ns->next) w.AddNamespaceURI(Str(ns->value));
  }

  TQZXSD& fXsd;
  TQZSchemaCache& fCache;
  xmlSchemaPtr fCurrentSchema = nullptr;
  std::unordered_set<const void*> fBuilding;
};

// ---------------------------------------------------------------------------------------
// TQZXSD

TQZXSD::TQZXSD(std::unique_ptr<TQZXMLDocumentLoader> loader)
    : fLoader(loader ? std::move(loader) : std::make_unique<TQZXMLDocumentLoader>()),
      fCache(std::make_unique<TQZSchemaCache>()) {}

TQZXSD::~TQZXSD() {
  // The model goes first: no item may outlive the schemas it was built from with a handle.
  ClearModel();
  // Released after the model because abstract elements refer to it.
  fNoneType = nullptr;
}

// Drops this object's shares of the roots; those shared with a clone live on. Model items that
// point into them must be gone by then.
void TQZXSD::ResetSchemas() { fCache = std::make_unique<TQZSchemaCache>(); }

// The keys are addresses of libxml2 declarations. Once a schema is freed an address can be used
// again, and a stale entry would match an unrelated declaration.
void TQZXSD::ClearDeclarationIndexes() {
  fTypesByDeclaration.clear();
  fElementsByDeclaration.clear();
}

int32_t TQZXSD::RootSchemaCount() const { return fCache ? fCache->RootCount() : 0; }

void TQZXSD::AddSchema(TQZSchemaCache& cache, IQZFileStorage* storage, _xmlDoc* document,
                       std::string_view location) {
  // Comes before tCurrentLoad is set, because the first call may run the self-test, a full load
  // that leaves that pointer null.
  RequireInternals();
  RegisterInputCallbacks();
  TQZSchemaLoadContext ctx;
  ctx.FLoader = fLoader.get();
  ctx.Storage = storage;
  ctx.BaseLocation = std::string(location);
  // Points to a local variable, so it has to be cleared on both ways out.
  tCurrentLoad = &ctx;
  try {
    if (document)
      cache.AddFromDocument(document);
    else
      cache.AddFromLocation(std::string(location));
  } catch (...) {
    tCurrentLoad = nullptr;
    throw;
  }
  tCurrentLoad = nullptr;
  // libxml2 may finish a parse although an import was refused, so the recorded error is raised
  // even after success. The caller's new cache is then discarded.
  if (ctx.Error) ctx.Error->Raise();
}

void TQZXSD::Build() {
  TQZXSDBuilder builder(*this, *fCache);
  builder.BuildAll();
}

// Makes a filled cache current. With build false only the schemas change; otherwise the model is
// rebuilt, and either everything is replaced or everything stays.
void TQZXSD::Commit(std::unique_ptr<TQZSchemaCache> cache, bool build) {
  if (!build) {
    // The model keeps showing the schemas it was built from: the new cache shares them.
    fCache = std::move(cache);
    return;
  }
  cache->CheckValid();
  // The new model is built in place of the current one, which is kept aside untouched: on
  // failure it comes back as it was (items that callers hold stay whole), on success it is
  // disposed before its cache goes, so no item ever holds a handle into freed schemas.
  TModelContent previousModel = TakeContent();
  auto previousTypes = std::move(fTypesByDeclaration);
  auto previousElements = std::move(fElementsByDeclaration);
  // A moved-from map is not guaranteed to be empty, so both are cleared before the build looks
  // declarations up in them.
  fTypesByDeclaration.clear();
  fElementsByDeclaration.clear();
  std::unique_ptr<TQZSchemaCache> previous = std::exchange(fCache, std::move(cache));
  try {
    Build();
  } catch (...) {
    // The model is restored while the failed cache still exists; that cache is dropped only by the
    // last assignment.
    RestoreContent(std::move(previousModel));
    fTypesByDeclaration = std::move(previousTypes);
    fElementsByDeclaration = std::move(previousElements);
    fCache = std::move(previous);
    throw;
  }
  // The old cache is still held by previous and is released when the function ends, after the old
  // items.
  DisposeContent(previousModel);
}

// Shares the parsed roots with this object and builds separate model items from them, so nothing
// is parsed again.
Ref<IQZXSD> TQZXSD::Clone() {
  Ref<TQZXSD> copy = Make<TQZXSD>();
  copy->fCache->Assign(*fCache);
  copy->Build();
  return copy;
}

void TQZXSD::LoadFromFile(IQZFileStorage* storage, std::string_view location,
                          IUnknown* /*context*/) {
  BeforeLoad(storage);
  auto cache = std::make_unique<TQZSchemaCache>();
  if (!storage) CreateParamNotInitializedError("Storage", "LoadFromFile")->Raise();
  AddSchema(*cache, storage, fLoader->LoadFromURI(storage, location), location);
  Commit(std::move(cache), true);
}

// Starts from shares of the current roots and adds one more. Passing build as false lets a caller
// add several files and pay for one rebuild with the last.
void TQZXSD::AddFile(IQZFileStorage* storage, std::string_view location, bool build) {
  if (!storage) CreateParamNotInitializedError("Storage", "AddFile")->Raise();
  auto cache = std::make_unique<TQZSchemaCache>();
  cache->Assign(*fCache);
  AddSchema(*cache, storage, fLoader->LoadFromURI(storage, location), location);
  Commit(std::move(cache), build);
}

void TQZXSD::LoadFromFiles(IQZFileStorage* storage, const std::vector<std::string>& locations,
                           IUnknown* /*context*/) {
  if (locations.empty()) {
    Clear(storage);
    return;
  }
  BeforeLoad(storage);
  if (!storage) CreateParamNotInitializedError("Storage", "LoadFromFiles")->Raise();
  auto cache = std::make_unique<TQZSchemaCache>();
  // All files go into one cache that is committed once, so a failure in the third also discards
  // the first two.
  for (const std::string& location : locations)
    AddSchema(*cache, storage, fLoader->LoadFromURI(storage, location), location);
  Commit(std::move(cache), true);
}

// The base location serves to resolve relative includes and imports in the text. A null storage
// works for a schema that has none, as in the self-test.
void TQZXSD::LoadFromString(IQZFileStorage* storage, std::string_view text,
                            std::string_view baseLocation) {
  BeforeLoad(storage);
  auto cache = std::make_unique<TQZSchemaCache>();
  AddSchema(*cache, storage, fLoader->LoadFromString(text), baseLocation);
  Commit(std::move(cache), true);
}

void TQZXSD::AddString(IQZFileStorage* storage, std::string_view text,
                       std::string_view baseLocation, bool build, bool /*reserved*/) {
  auto cache = std::make_unique<TQZSchemaCache>();
  cache->Assign(*fCache);
  AddSchema(*cache, storage, fLoader->LoadFromString(text), baseLocation);
  Commit(std::move(cache), build);
}

// Returns an existing element if its type matches, and raises an error if it does not. Otherwise
// it parses a one-element schema and appends the result without rebuilding the model. An empty
// name or type name gives null.
Ref<IQZXSD_Element> TQZXSD::AddTypedElement(std::string_view name, std::string_view namespaceURI,
                                            std::string_view typeName,
                                            std::string_view typeNamespaceURI, bool& existed) {
  existed = false;
  if (name.empty() || typeName.empty()) return nullptr;
  if (Ref<IQZXSD_Element> found = ElementsByNameURI(name, namespaceURI)) {
    existed = true;
    Ref<IQZXSD_Type> type = found->get_XSDType();
    if (!type || type->get_ItemName() != typeName || type->get_NamespaceURI() != typeNamespaceURI)
      CreateErrorFmt(
          "%s item to be added from %s namespace already exists in the schema and has a "
          "different type",
          {name, namespaceURI})
          ->Raise();
    return found;
  }
  InitLibXml2();
  // The schema is built with the tree API: names and URIs are values, never markup.
  std::string n(name), ns(namespaceURI), tn(typeName), tns(typeNamespaceURI);
  xmlDocPtr doc = xmlNewDoc(X("1.0"));
  xmlNodePtr root = xmlNewDocNode(doc, nullptr, X("schema"), nullptr);
  xmlDocSetRootElement(doc, root);
  xmlNsPtr xs = xmlNewNs(root, X("http://www.w3.org/2001/XMLSchema"), X("xs"));
  xmlSetNs(root, xs);
  // The prefix is bound to the type's namespace, so type "int" in the XMLSchema namespace is
  // written as "typens:int" and means xs:int.
  xmlNewNs(root, X(tns.c_str()), X("typens"));
  if (!ns.empty()) {
    xmlNewNs(root, X(ns.c_str()), nullptr);
    xmlNewProp(root, X("targetNamespace"), X(ns.c_str()));
  }
  xmlNodePtr el = xmlNewChild(root, xs, X("element"), nullptr);
  xmlNewProp(el, X("name"), X(n.c_str()));
  xmlNewProp(el, X("type"), X(("typens:" + tn).c_str()));

  auto cache = std::make_unique<TQZSchemaCache>();
  cache->Assign(*fCache);
  // The cache takes the document over, so it is not freed here.
  AddSchema(*cache, nullptr, doc, {});
  cache->CheckValid();
  xmlSchemaElementPtr decl = cache->FindElementDeclaration(n, ns);
  if (!decl)
    CreateErrorFmt("Element %s of %s namespace was not found in the schema", {n, ns})->Raise();
  // Nothing has changed yet: on any failure above the model and cache are as they were. The
  // element is described from the new cache, which replaces the current one only when that
  // succeeded (it shares the current roots, so the model's handles stay valid either way).
  TModelContent mark = MarkAppend();
  // Copied rather than moved, because the builder needs the current entries to reuse types that
  // are already in the model.
  auto typesBefore = fTypesByDeclaration;
  auto elementsBefore = fElementsByDeclaration;
  TQZXSD_Element* element = AddElement();
  try {
    TQZXSDBuilder builder(*this, *cache);
    builder.DescribeElement(*element, decl);
    RegisterElement(element);
    AddNamespace(ns, 0);
  } catch (...) {
    RollbackAppend(std::move(mark));
    fTypesByDeclaration = std::move(typesBefore);
    fElementsByDeclaration = std::move(elementsBefore);
    throw;
  }
  fElementsByDeclaration[decl] = element;
  // The old cache is released on return. Its roots survive through the shares that Assign took.
  std::swap(fCache, cache);
  return Ref<IQZXSD_Element>(element);
}

int32_t TQZXSD::GetBaseTypesCount(const void* xmlType) {
  if (!xmlType) return 0;
  TQZXSDBuilder builder(*this, *fCache);
  return builder.BaseTypesCount(static_cast<xmlSchemaTypePtr>(const_cast<void*>(xmlType)));
}

// Index 0 is the direct base. A type without bases has a count of 0, so every index raises the
// error.
Ref<IQZXSD_Type> TQZXSD::GetBaseType(const void* xmlType, int32_t index) {
  int32_t count = GetBaseTypesCount(xmlType);
  if (index < 0 || index >= count) CreateIndexError(this, "Index", index, 0, count - 1)->Raise();
  auto* t = static_cast<xmlSchemaTypePtr>(const_cast<void*>(xmlType));
  xmlSchemaTypePtr b = t->baseType;
  for (int32_t i = 0; b && i < index; ++i) b = b->next == b ? nullptr : b->next;
  if (!b) return nullptr;
  // Searches by the name in the schema, so an unnamed base is looked up with an empty name and not
  // with its generated one.
  return TypesByNameURI(Str(b->name), Str(b->targetNamespace));
}

// ---------------------------------------------------------------------------------------
// Version check and self-test, on first use.

namespace {

// Each construct exercises a structure the walk depends on: an unbounded particle, a wildcard for
// other namespaces, and a required attribute with a fixed value.
constexpr std::string_view kSelfTestSchema = R"(<?xml version="1.0" encoding="utf-8"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" targetNamespace="urn:self-test"
           xmlns="urn:self-test" elementFormDefault="qualified">
  <xs:element name="root">
    <xs:complexType>
      <xs:sequence>
        <xs:element name="item" type="xs:int" minOccurs="0" maxOccurs="unbounded"/>
        <xs:any namespace="##other" minOccurs="0"/>
      </xs:sequence>
      <xs:attribute name="a" type="xs:string" use="required" fixed="v"/>
    </xs:complexType>
  </xs:element>
</xs:schema>)";

bool RunSelfTest() {
  // The first test covers the headers used for compiling, the second the library loaded at run
  // time. Both must match before any private structure is read.
  if (LIBXML_VERSION != 20914 || std::strcmp(xmlParserVersion, "20914") != 0) return false;
  tInSelfTest = true;  // let the walk run for the test itself
  bool ok = false;
  try {
    Ref<TQZXSD> xsd = Make<TQZXSD>();
    xsd->LoadFromString(nullptr, kSelfTestSchema, {});
    Ref<IQZXSD_Element> root = xsd->ElementsByNameURI("root", "urn:self-test");
    Ref<IQZXSD_ComplexType> ct = root ? root->get_XSDType().As<IQZXSD_ComplexType>() : nullptr;
    Ref<IQZXSD_Aggregator> agg = ct ? ct->get_Aggregator() : nullptr;
    if (agg && agg->get_ChildCount() == 2 && ct->get_AttributesCount() == 1) {
      Ref<IQZXSD_Element> item, any;
      Ref<IQZXSD_Aggregator> none;
      agg->QueryChild(0, item, none);
      agg->QueryChild(1, any, none);
      Ref<IQZXSD_Attribute> a = ct->Attribute(0);
      Ref<IQZXSD_Wildcard> w = any.As<IQZXSD_Wildcard>();
      // Wrong offsets would show up as wrong values here: bounds come from Particle, the required
      // flag and fixed value from AttributeUse, and the namespace list from the schemas found
      // through ImportBucket.
      ok = item && item->get_ItemName() == "item" && item->get_Restrictions()->get_MinOcc() == 0 &&
           item->get_Restrictions()->get_MaxOcc() == lx::kUnbounded && w && w->get_Other() &&
           a->get_Required() && a->get_Restrictions()->get_FixedValue() == "v" &&
           xsd->get_Namespaces() == std::vector<std::string>{"urn:self-test"};
    }
  } catch (...) {
    // Any exception during the trial load counts as not supported and goes no further.
    ok = false;
  }
  tInSelfTest = false;
  return ok;
}

// On first use rather than at start-up: a program that never reads a schema pays nothing.
void CheckInternalsOnce() {
  // Threads that arrive during the first check wait for it, so they read a final state afterwards.
  static std::once_flag once;
  std::call_once(once, [] {
    const bool ok = RunSelfTest();
    gInternalsState.store(ok ? 1 : -1);
    if (!ok)
      LogError(Format("libxml2 %s is not supported for reading XSD schemas (2.9.14 is required)",
                      {std::string(xmlParserVersion)}));
  });
}

}  // namespace

// Lets callers ask in advance: the first call may run the self-test, and a negative result is
// returned rather than raised as in RequireInternals.
bool XSDInternalsSupported() {
  CheckInternalsOnce();
  return gInternalsState.load() == 1;
}

// Repeated calls have no further effect. The self-test is not run here but waits for the first
// load or query.
void RegisterXsdModule() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterXsdEnums();
    InitLibXml2();
    SetCreateXSD([]() -> Ref<IQZXSD> { return Make<TQZXSD>(); });
  });
}

}  // namespace qz
