// Batched property reads between two real sessions over the in-memory transport, the server's
// objects served by the invokers generated from tools/idlgen/testdata/batch.idl.
#include "remote/property_values.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/errors/except_utils.h"
#include "core/testing/error_of.h"
#include "remote/message_services.h"
#include "remote/testing/session_testing.h"
#include "tools/idlgen/testdata/batch_intf.h"
#include "tools/idlgen/testdata/batch_intf_ids.h"

namespace qz {

// Declared outside the unnamed namespace below, because a declaration inside it would name a
// different function, local to this file.
void RegisterBatchRemoteInterfaces();

namespace {

// The plain list element. It implements no IQZBatchNote, so a cast to that interface is refused,
// and its Child stays null unless it is set.
class TItem final : public TQZImplements<TQZInterfacedObject, IQZBatchItem> {
  QZ_CLASS(TItem, TQZInterfacedObject)

 public:
  TItem(std::string name, int32_t value) : Name(std::move(name)), Value(value) {}
  std::string get_Name() override { return Name; }
  int32_t get_Value() override { return Value; }
  Ref<IQZBatchItem> get_Child() override { return Child; }
  // The message carries the item's name, so a test sees which item's getter failed: "Broken item
  // a" comes from the first one.
  int32_t get_Broken() override {
    CreateErrorFmt("Broken item %s", {Name})->Raise();
    return 0;
  }
  // Takes an argument, unlike the getters; the error test selects it as if it were a getter.
  int32_t Scale(int32_t factor) override { return Value * factor; }

  std::string Name;
  int32_t Value;
  Ref<IQZBatchItem> Child;
};

// An item that also has a note.
class TNotedItem final : public TQZImplements<TQZInterfacedObject, IQZBatchItem, IQZBatchNote> {
  QZ_CLASS(TNotedItem, TQZInterfacedObject)

 public:
  std::string get_Name() override { return "noted"; }
  int32_t get_Value() override { return 7; }
  Ref<IQZBatchItem> get_Child() override { return nullptr; }
  int32_t get_Broken() override { return 0; }
  int32_t Scale(int32_t factor) override { return factor; }
  std::string get_Note() override { return "a note"; }
};

class TList final : public TQZImplements<TQZInterfacedObject, IQZBatchList> {
  QZ_CLASS(TList, TQZInterfacedObject)

 public:
  int32_t get_Count() override {
    // A non-negative CountOverride lets the count disagree with the real number of items. With 5
    // over three items, a walk asks for index 3 and get_Items raises.
    return CountOverride >= 0 ? CountOverride : static_cast<int32_t>(Items.size());
  }
  Ref<IQZBatchItem> get_Items(int32_t index) override {
    if (index < 0 || index >= static_cast<int32_t>(Items.size()))
      CreateErrorFmt("List index out of bounds (%d)", {index})->Raise();
    return Items[static_cast<size_t>(index)];
  }
  // Builds the name from the index alone and never looks at Items, so BigCount can describe a list
  // of any length without storing one.
  std::string get_Names(int64_t index) override { return "name" + std::to_string(index); }
  int64_t get_BigCount() override { return BigCount; }
  // An empty list answers null instead of raising, unlike get_Items(0).
  Ref<IQZBatchItem> get_First() override { return Items.empty() ? nullptr : Items[0]; }

  std::vector<Ref<IQZBatchItem>> Items;
  int32_t CountOverride = -1;
  int64_t BigCount = 12;
};

// A chunk arrives without its StaticDataSize, so it is set before the string is read. The int32 at
// 20, the first body field after the 20-byte header, tells ReadString where to find the text.
std::string NameOf(TQZMessageDynamicData& reply) {
  reply.set_StaticDataSize(IQZBatchItem_get_Name_ReplySize);
  std::string s;
  reply.ReadString(reply.GetSlot<int32_t>(20), s);
  return s;
}
// 24 is the 20-byte header plus one int32, the whole reply of an int32 getter.
int32_t IntOf(TQZMessageDynamicData& reply) {
  reply.set_StaticDataSize(24);
  return reply.GetSlot<int32_t>(20);
}

// Each test gets its own list of three items, exports it as the server's main object and reads it
// from the client. RegisterService is read in the constructor, so it has to be set before the
// fixture object is built.
struct PropertyValues : ::testing::Test {
  static void SetUpTestSuite() { RegisterBatchRemoteInterfaces(); }
  PropertyValues() {
    Link.Server.SetInvokerFactory(nullptr);  // the generated invokers
    // Sessions serve the batched reads themselves; every other test of the suite reads
    // through the registered service.
    if (RegisterService) RegisterPropertyValuesService(Link.Server);
    // Gives the items a, b and c with the values 10, 20 and 30, which the tests expect by number.
    for (int i = 0; i < 3; ++i) {
      auto item = Make<TItem>(std::string(1, static_cast<char>('a' + i)), 10 * (i + 1));
      // The fixture keeps its own references under the concrete type, so an item outlives its
      // removal from the list and its address can still be compared.
      Items.push_back(item);
      List->Items.push_back(Ref<IQZBatchItem>(static_cast<IQZBatchItem*>(item.get())));
    }
    // The main object must be registered before the client asks for it below. It is the one object
    // that stays exported, so Exported() answers 1 when a walk has left nothing behind.
    Link.Server.RegisterMainObject(Ref<IUnknown>(static_cast<IQZBatchList*>(List.get())),
                                   IQZBatchList::IID, IQZBatchList_InterfaceID);
    Root = Link.ClientSession->RequestMainObject(IQZBatchList::IID);
  }
  ~PropertyValues() override { Link.ClientSession->Close(); }

  Ref<TQZMessageDynamicData> Read(const TQZPropertySelectors& s) {
    return RequestPropertyValues(*Link.ClientSession, Root.ObjectID, s);
  }
  std::string ErrorOfRead(const TQZPropertySelectors& s) {
    return testing::ErrorOf<Exception>([&] { Read(s); });
  }
  // Counts on the server's side, where a walk exports the objects it passes through.
  int32_t Exported() { return Link.ServerSession->Objects().ExportedCount(); }

  Ref<TList> List = Make<TList>();
  std::vector<Ref<TItem>> Items;
  // Declared after List and Items, so the link is destroyed before the fixture's references to the
  // served objects.
  testing::TSessionLink Link;
  TQZRemoteObjectRef Root;
  static inline bool RegisterService = true;
};

TEST_F(PropertyValues, GettersOfTheRootAndOfAnInterfaceProperty) {
  TQZPropertySelectors item;
  item.Getter(IQZBatchItem_get_Name_MethodID)
      .Getter(IQZBatchItem_get_Value_MethodID)
      .Getter(GetObjectId_MethodID);
  TQZPropertySelectors s;
  // Two selectors at the top, the second with a list of three. The stream is therefore 2, the
  // Count reply, 3, then the replies for name, value and identity.
  s.Getter(IQZBatchList_get_Count_MethodID).Interface(IQZBatchList_get_First_MethodID, item);
  Ref<TQZMessageDynamicData> reply = Read(s);
  TQZPropertyValuesReader r(*reply);
  ASSERT_TRUE(r.Next());
  EXPECT_EQ(r.Size(), 4);
  EXPECT_EQ(r.Int32(), 2);
  ASSERT_TRUE(r.Next());
  EXPECT_EQ(IntOf(r.Reply()), 3);
  // The nested list: its count chunk, then the three getter replies.
  ASSERT_TRUE(r.Next());
  EXPECT_EQ(r.Int32(), 3);
  ASSERT_TRUE(r.Next());
  EXPECT_EQ(NameOf(r.Reply()), "a");
  ASSERT_TRUE(r.Next());
  EXPECT_EQ(IntOf(r.Reply()), 10);
  ASSERT_TRUE(r.Next());
  // A GUID of 16 bytes, an instance of 8 and a flag byte make 25. With the header in front, the
  // GUID starts at 20 and the flag at 20 + 16 + 8 = 44.
  ASSERT_EQ(r.Size(), 25);  // Module, Instance, found
  EXPECT_EQ(r.Reply().GetSlot<TGUID>(20), ProcessModuleIdentity());
  EXPECT_EQ(r.Reply().GetSlot<uint8_t>(44), 1);
  // Reaching the end leaves the reader's message usable; its identifiers are checked next.
  EXPECT_FALSE(r.Next());
  // The chunks are the replies themselves: the outer reply's identifiers, type 1.
  EXPECT_EQ(r.Reply().get_MessageType(), mtResponse);
  EXPECT_EQ(r.Reply().get_MessageID(), reply->get_MessageID());
  // The item exported to walk it was released again: only the root stays exported.
  EXPECT_EQ(Exported(), 1);
}

TEST_F(PropertyValues, NilObjectsAndRefusedCastsGiveEmptyLists) {
  TQZPropertySelectors name;
  name.Getter(IQZBatchItem_get_Name_MethodID);
  TQZPropertySelectors note;
  note.Getter(IQZBatchNote_get_Note_MethodID);
  TQZPropertySelectors child;
  // Item a has neither a child nor a note, so the first two selectors each yield only a count of
  // 0. The value getter after them shows that the walk continues behind the skipped lists.
  child.Interface(IQZBatchItem_get_Child_MethodID, name)
      .Cast(IQZBatchNote_InterfaceID, true, note)
      .Getter(IQZBatchItem_get_Value_MethodID);
  TQZPropertySelectors s;
  s.Interface(IQZBatchList_get_First_MethodID, child);
  Ref<TQZMessageDynamicData> reply = Read(s);
  TQZPropertyValuesReader r(*reply);
  std::vector<int32_t> sizes;
  while (r.Next()) sizes.push_back(r.Size());
  // Root count, item count 3, child's count 0, cast's count 0, the value.
  EXPECT_EQ(sizes, (std::vector<int32_t>{4, 4, 4, 4, 4}));
  // All five chunks are 4 bytes long, so the sizes cannot tell counts from values. A second reader
  // has its own position and starts the same reply from the beginning.
  TQZPropertyValuesReader again(*reply);
  std::vector<int32_t> values;
  while (again.Next()) values.push_back(again.Int32());
  EXPECT_EQ(values, (std::vector<int32_t>{1, 3, 0, 0, 10}));

  // Without the ignore flag the refused cast aborts the request.
  TQZPropertySelectors strict;
  strict.Cast(IQZBatchNote_InterfaceID, false, note);
  TQZPropertySelectors t;
  t.Interface(IQZBatchList_get_First_MethodID, strict);
  // The message names the interface by its GUID, although the selector carries its int32
  // identifier.
  EXPECT_EQ(ErrorOfRead(t),
            "Interface with {549C8113-5F10-40FF-A305-BECF94165ACB} identifier "
            "not supported by the object");

  // An object that has the interface is read through it.
  List->Items[0] = Ref<IQZBatchItem>(static_cast<IQZBatchItem*>(Make<TNotedItem>().get()));
  // The same selectors that were refused above now succeed, because get_First answers the noted
  // item.
  reply = Read(t);
  TQZPropertyValuesReader noted(*reply);
  ASSERT_TRUE(noted.Next() && noted.Next() && noted.Next());  // root, item, cast
  EXPECT_EQ(noted.Int32(), 1);
  ASSERT_TRUE(noted.Next());
  noted.Reply().set_StaticDataSize(24);
  std::string text;
  noted.Reply().ReadString(noted.Reply().GetSlot<int32_t>(20), text);
  EXPECT_EQ(text, "a note");
  EXPECT_EQ(Exported(), 1);
}

TEST_F(PropertyValues, RangesOfItems) {
  struct Case {
    int64_t start, end;
    int64_t total, first, count;
  };
  // Bounds beyond the list are clipped, not refused. With 12 items, 5..20 becomes 5..12 and gives
  // 7 items, while 30..40 has both bounds moved to 12 and gives none.
  for (const Case& c : {Case{5, 20, 12, 5, 7}, Case{0, 3, 12, 0, 3}, Case{12, 15, 12, 12, 0},
                        Case{30, 40, 12, 12, 0}, Case{4, 4, 12, 4, 0}}) {
    SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
    TQZPropertySelectors s;
    s.ItemRange(IQZBatchList_get_BigCount_MethodID, IQZBatchList_get_Names_MethodID, c.start,
                c.end);
    Ref<TQZMessageDynamicData> reply = Read(s);
    TQZPropertyValuesReader r(*reply);
    ASSERT_TRUE(r.Next());
    EXPECT_EQ(r.Int32(), 1);
    ASSERT_TRUE(r.Next());
    // The range chunk is three int64 values: the list's total, the first index after clipping and
    // the number of items that follow.
    ASSERT_EQ(r.Size(), 24);
    EXPECT_EQ(r.Int64(0), c.total);
    EXPECT_EQ(r.Int64(8), c.first);
    EXPECT_EQ(r.Int64(16), c.count);
    for (int64_t i = 0; i < c.count; ++i) {
      ASSERT_TRUE(r.Next());
      // Items are fetched by their index in the list, not in the range: 5..20 answers name5 to
      // name11.
      EXPECT_EQ(NameOf(r.Reply()), "name" + std::to_string(c.first + i));
    }
    EXPECT_FALSE(r.Next());
  }

  struct Bad {
    int64_t start, end;
    const char* error;
  };
  // A range can be wrong in two ways whatever the list's length: its bounds are reversed, or they
  // are below zero.
  for (const Bad& b :
       {Bad{10, 3, "The left bound of range [10; 3] has been set higher than the right one"},
        Bad{-1, 3, "Range bounds [-1; 3] are negative"}}) {
    TQZPropertySelectors s;
    s.ItemRange(IQZBatchList_get_BigCount_MethodID, IQZBatchList_get_Names_MethodID, b.start,
                b.end);
    EXPECT_EQ(ErrorOfRead(s), b.error);
  }
  // With 2^40 items the range 0..2^32 lies inside the list, so it is refused for exceeding
  // 2147483647 and not for passing the list's end.
  List->BigCount = int64_t{1} << 40;
  TQZPropertySelectors wide;
  wide.ItemRange(IQZBatchList_get_BigCount_MethodID, IQZBatchList_get_Names_MethodID, 0,
                 int64_t{1} << 32);
  EXPECT_EQ(ErrorOfRead(wide),
            "Range bounds [0; 4294967296] are not in the range of allowable values [0; "
            "2147483647]");
}

TEST_F(PropertyValues, AllItemsWithNestedListsAndReferences) {
  TQZPropertySelectors each;
  each.Getter(IQZBatchItem_get_Name_MethodID).Self();
  TQZPropertySelectors s;
  // The trailing getter is read correctly only if the walk, having applied the nested list three
  // times, goes on behind it exactly once.
  s.Items(IQZBatchList_get_Count_MethodID, IQZBatchList_get_Items_MethodID, each)
      .Getter(IQZBatchList_get_Count_MethodID);  // the nested list is passed for every item
  Ref<TQZMessageDynamicData> reply = Read(s);
  TQZPropertyValuesReader r(*reply);
  ASSERT_TRUE(r.Next());
  EXPECT_EQ(r.Int32(), 2);
  ASSERT_TRUE(r.Next());
  // The count chunk of a list is an int64 even though get_Count answers an int32.
  ASSERT_EQ(r.Size(), 8);
  EXPECT_EQ(r.Int64(), 3);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(r.Next());
    EXPECT_EQ(r.Int32(), 2);
    ASSERT_TRUE(r.Next());
    EXPECT_EQ(NameOf(r.Reply()), std::string(1, static_cast<char>('a' + i)));
    ASSERT_TRUE(r.Next());
    ASSERT_EQ(r.Size(), 12);
    EXPECT_EQ(r.Int32(0), 0);  // the server's objects
    EXPECT_EQ(r.Int32(8), IQZBatchItem_InterfaceID);
    // The reference names the item: the client holds it now.
    Ref<TQZRemoteInvoker> invoker = Link.ServerSession->Objects().Find(r.Int32(4), false);
    // The cast goes through IQZBatchItem, the way the item entered the list; another base of the
    // object could give a different IUnknown address.
    EXPECT_EQ(invoker->Target(),
              static_cast<IUnknown*>(static_cast<IQZBatchItem*>(Items[i].get())));
    EXPECT_EQ(invoker->RemoteRefCount(), 1);
  }
  ASSERT_TRUE(r.Next());
  EXPECT_EQ(IntOf(r.Reply()), 3);
  EXPECT_FALSE(r.Next());
  // Self hands a reference to the client, so these items stay exported, unlike those that are only
  // walked through.
  EXPECT_EQ(Exported(), 4);  // the root and the three references handed out

  // No items: the nested list is skipped, and a simple list has one chunk per item.
  List->Items.clear();
  TQZPropertySelectors none;
  // Clearing Items does not affect the second selector: BigCount is still 12 and get_Names needs
  // no stored items.
  none.Items(IQZBatchList_get_Count_MethodID, IQZBatchList_get_Items_MethodID, each)
      .Items(IQZBatchList_get_BigCount_MethodID, IQZBatchList_get_Names_MethodID);
  reply = Read(none);
  TQZPropertyValuesReader z(*reply);
  std::vector<int32_t> sizes;
  while (z.Next()) sizes.push_back(z.Size());
  // The root's count, the empty list's count, the second list's count and twelve names: 15 chunks.
  EXPECT_EQ(sizes.size(), 1u + 1u + 1u + 12u);
  EXPECT_EQ(sizes[1], 8);
  EXPECT_EQ(sizes[2], 8);
}

// The static set-up hides the base's, so it calls it explicitly. The flag is shared with the base
// fixture and must be set back afterwards, or later suites would run without the registered
// service.
struct PropertyValuesUnregistered : PropertyValues {
  static void SetUpTestSuite() {
    PropertyValues::SetUpTestSuite();
    RegisterService = false;
  }
  static void TearDownTestSuite() { RegisterService = true; }
};

TEST_F(PropertyValuesUnregistered, TheSessionServesThemWithoutAService) {
  TQZPropertySelectors s;
  s.Getter(IQZBatchList_get_Count_MethodID);
  Ref<TQZMessageDynamicData> reply = Read(s);
  TQZPropertyValuesReader r(*reply);
  ASSERT_TRUE(r.Next() && r.Next());
  EXPECT_EQ(IntOf(r.Reply()), 3);
}

TEST_F(PropertyValues, AShortReplyEndsWithMinusOne) {
  TQZPropertySelectors empty;
  Ref<TQZMessageDynamicData> reply = Read(empty);
  // The count chunk of 0 (8 bytes, 28 in all) and the -1; the frame's padding follows.
  EXPECT_EQ(reply->GetSlot<int32_t>(20), 4);
  EXPECT_EQ(reply->GetSlot<int32_t>(24), 0);
  // The -1 stands where the next chunk's length would be, which keeps a reader from taking the
  // padding for another chunk.
  EXPECT_EQ(reply->GetSlot<int32_t>(28), -1);
  TQZPropertyValuesReader r(*reply);
  ASSERT_TRUE(r.Next());
  EXPECT_EQ(r.Int32(), 0);
  EXPECT_FALSE(r.Next());
}

TEST_F(PropertyValues, ErrorsAbortTheRequest) {
  struct Case {
    std::function<void(TQZPropertySelectors&)> build;
    const char* error;
  };
  // The name getter succeeds first, so a chunk has already been produced when the second getter
  // raises; the caller still gets only the exception.
  TQZPropertySelectors broken;
  broken.Getter(IQZBatchItem_get_Name_MethodID).Getter(IQZBatchItem_get_Broken_MethodID);
  TQZPropertySelectors name;
  name.Getter(IQZBatchItem_get_Name_MethodID);
  TQZPropertySelectors deep = name;
  // Wraps the list 65 times, one more than the limit. The items' Child is null, so the walk meets
  // no object that deep: the depth has to be checked for skipped lists too.
  for (int i = 0; i < MaxPropertySelectorDepth + 1; ++i) {
    TQZPropertySelectors outer;
    outer.Interface(IQZBatchItem_get_Child_MethodID, deep);
    deep = outer;
  }
  // The cases change List only when their build function runs. The cast to 5000 sets the ignore
  // flag and still fails: the flag covers an object that lacks an interface, not an identifier
  // nobody knows.
  const Case cases[] = {
      {[&](auto& s) { s.Interface(IQZBatchList_get_First_MethodID, broken); }, "Broken item a"},
      // An item getter raising in capture mode.
      {[&](auto& s) {
         List->CountOverride = 5;
         s.Items(IQZBatchList_get_Count_MethodID, IQZBatchList_get_Items_MethodID, name);
       },
       "List index out of bounds (3)"},
      {[&](auto& s) {
         List->BigCount = -1;
         s.Items(IQZBatchList_get_BigCount_MethodID, IQZBatchList_get_Names_MethodID);
       },
       "Value -1 is not in the range of allowable values [0; 2147483647]"},
      // A method that wants an argument is no getter: it never runs on zeros.
      {[&](auto& s) {
         TQZPropertySelectors scale;
         // A getter's request is 32 bytes, while Scale needs 4 more for its int32 factor, hence
         // the 36 in the message.
         scale.Getter(IQZBatchItem_Scale_MethodID);
         s.Interface(IQZBatchList_get_First_MethodID, scale);
       },
       "Message of 32 bytes is shorter than its parameter area of 36 bytes"},
      {[&](auto& s) { s.Getter(IQZBatchItem_get_Name_MethodID); },
       "Unknown method identifier: 93000"},
      {[&](auto& s) { s.Getter(-9); }, "Unknown property selector -9"},
      {[&](auto& s) { s.Cast(5000, true, name); }, "Unknown interface identifier: 5000"},
      {[&](auto& s) { s.Interface(IQZBatchList_get_First_MethodID, deep); },
       "Property selectors nested deeper than 64 levels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    TQZPropertySelectors s;
    c.build(s);
    EXPECT_EQ(ErrorOfRead(s), c.error);
    // Restored before the follow-up read, which expects the real count of 3.
    List->CountOverride = -1;
    List->BigCount = 12;
    // The session serves on, the capture buffer cleared: the next request reads normally.
    TQZPropertySelectors count;
    count.Getter(IQZBatchList_get_Count_MethodID);
    Ref<TQZMessageDynamicData> reply = Read(count);
    TQZPropertyValuesReader r(*reply);
    ASSERT_TRUE(r.Next() && r.Next());
    EXPECT_EQ(IntOf(r.Reply()), 3);
    // Objects exported during the aborted walk have been released as well.
    EXPECT_EQ(Exported(), 1);
  }

  // An identifier that names no object.
  const int32_t wrong = Root.ObjectID ^ (3 << 23);  // the root's slot, other check bits
  // The selector list is empty, so the error comes from looking up the root itself and not from a
  // getter.
  EXPECT_EQ(testing::ErrorOf<Exception>(
                [&] { RequestPropertyValues(*Link.ClientSession, wrong, TQZPropertySelectors()); }),
            "Invalid object identifier: " + std::to_string(wrong));
}

TEST(InterceptSendMessageTransport, StripsHeadersIntoChunksOrTheCaptureBuffer) {
  Ref<TQZMessageDynamicData> outer = NewMessageData();
  outer->set_StaticDataSize(20);
  // The transport holds a plain reference to the outer message, which must outlive it.
  auto t = Make<TQZInterceptSendMessageTransport>(*outer);
  EXPECT_FALSE(t->AsyncProcessing());
  EXPECT_EQ(testing::ErrorOf<Exception>([&] { t->ConnectionClosed(); }),
            "This method implementation is not provided");
  std::vector<uint8_t> message(26);
  // Each byte equals its index, so a first body byte of 20 proves that exactly the header was
  // removed.
  for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<uint8_t>(i);
  t->SendMessage(message.data(), 26, false);
  EXPECT_EQ(outer->DataSize(), 20 + 4 + 6);
  EXPECT_EQ(outer->GetSlot<int32_t>(20), 6);
  EXPECT_EQ(outer->GetSlot<uint8_t>(24), 20);
  std::vector<uint8_t> capture;
  t->SetCapture(&capture);
  t->SendMessage(message.data(), 22, false);
  // Captured bytes have no length in front: 22 - 20 leaves just two, and the outer message keeps
  // its 30 bytes.
  EXPECT_EQ(capture, (std::vector<uint8_t>{20, 21}));
  EXPECT_EQ(outer->DataSize(), 30);
}

}  // namespace
}  // namespace qz
