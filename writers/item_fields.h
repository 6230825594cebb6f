#pragma once
// Text copies of one item's fields, filled by PstClass::FillItemFields.
namespace qv {

struct ItemFieldRecords {};

}  // namespace qv
