#include "plc/browse_messages.h"

#include <sorvik/efp_error.h>

#include "messaging/answer_reader.h"

namespace sorvik::core {

EResult BuildBrowseRequest(OleStringView clientID, CStringHolder& request) {
    const CMessageEnvelope envelope(ERequestMethod::kBrowse, CRequestHeader{clientID, {}, {}});
    BSTR text = nullptr;
    const EResult code = envelope.Write(&text);
    if (code == Result(EFP_SUCCESS))
        request.Attach(text);
    return code;
}

namespace {

// Appends one element to each of the four lists per "PLC" child of a Body.
class CBrowseAnswerReader : public CAnswerReader {
  public:
    explicit CBrowseAnswerReader(CSafeArrayStringData* lists[4])
        : CAnswerReader(ERequestMethod::kBrowse), m_lists(lists) {}

  protected:
    EResult ReadBody(CXMLNode& body) override {
        return ForEachChild(body, OLESTR("PLC"), [&](CXMLNode& entry) {
            ReadEntry(entry);
            return Result(EFP_SUCCESS);
        });
    }

  private:
    // The order of the four lists; a field that occurs twice keeps its last text.
    static constexpr const OLECHAR* kFields[4] = {OLESTR("Name"), OLESTR("Type"), OLESTR("VmdID"),
                                                  OLESTR("Status")};

    void ReadEntry(CXMLNode& entry) {
        OleString fields[4];
        for (CXMLNode* child = entry.GetFirstChild(); child != nullptr;
             child = entry.GetNextChild()) {
            for (int k = 0; k < 4; ++k) {
                if (child->GetName() == kFields[k])
                    fields[k] = child->GetText();
            }
        }
        // All four lists grow together, with an empty string for a missing field, so that indexes
        // stay aligned: an entry with only Name and Type still adds "" for VmdID and Status.
        for (int k = 0; k < 4; ++k)
            Append(*m_lists[k], OleStringView(fields[k]));
    }

    CSafeArrayStringData** m_lists;
};

}  // namespace

EResult ParseBrowseAnswer(BSTR answer, CSafeArrayStringData& names, CSafeArrayStringData& types,
                          CSafeArrayStringData& vmdIDs, CSafeArrayStringData& statuses) {
    CSafeArrayStringData* lists[4] = {&names, &types, &vmdIDs, &statuses};
    for (CSafeArrayStringData* list : lists)
        list->Destroy();
    CBrowseAnswerReader reader(lists);
    return reader.Read(answer);
}

}  // namespace sorvik::core
