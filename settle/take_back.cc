/*
 * Keeps one record per output bag in first-write order, with an index from file id to position.
 */
#include "settle/take_back.h"

void TakeBack::Begin(const FileId& id, const PString& name) {
  in_split_ = true;
  input_id_ = id;
  input_name_ = name;
  copies_.clear();
  index_.clear();
}

void TakeBack::Note(const FileId& out_id, const PString& out_name, FileOffset before,
                    FileOffset after) {
  // The size is the slot the push below fills; a known bag keeps its old slot.
  auto [it, first] = index_.try_emplace(out_id, copies_.size());
  if (first) {
    copies_.push_back({out_id, out_name, before, after, true});
    return;
  }
  Copy& copy = copies_[it->second];
  // Another program appended between two of the split's articles.
  if (before != copy.end) copy.alone = false;
  copy.end = after;
}
