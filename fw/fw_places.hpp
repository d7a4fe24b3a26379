// fw_places.hpp -- where each behaviour is held: for every behaviour in a
// table, the handlers and inner maps that hold it, and which of them is its
// registration. The tables answer "who is held here"; this answers "where
// is this one held", so that UNREGISTER and a destroy take a behaviour out
// of exactly the tables that hold it, whatever changed since it was placed
// (its message, its handler, its chain, a handler gone).
//
// Kept in module memory, not in the objects: the behaviour classes' field
// layout is fixed. A restored table is entered here by its handler's
// RESTORE; a restored behaviour is not known until then (see
// places_known).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "module/zym_host.h"

// One table entry holding a behaviour: the handler, the inner map and the
// key of the handler's outer map that leads to it (the table's own
// identifier, which holds its string while the entry stands).
struct Place {
  zym_hvid handler = 0;
  zym_hvid list = 0;  // 0: none
  zym_hvid key = 0;
};

// What is recorded for one behaviour. Every registered behaviour has one,
// so it is kept small: its other places (ADDBEHAVIOR, entries from a file,
// rare) are chained in a pool of their own and reached through the
// functions below.
struct Placements {
  Place registration;  // list 0 while registered but held nowhere
  // The pool's first node of the other places; 0: none.
  uint32_t others : 31 = 0;
  // The registration is tracked: set when the behaviour registers in this
  // session. A restored behaviour whose registration came from a file is
  // not known until it registers again.
  uint32_t known : 1 = 0;
  // The leaf of the registration's entry in its list as the insertion gave
  // it (0: not known), so that UNREGISTER takes it out without a search.
  // Only a hint: checked against the list before it is used
  // (maphEntryIn), as a path that changes the list without the record, or
  // a program, may have erased or replaced it.
  zym_hvid leaf = 0;
};

// Starts loading what is recorded for `behavior` (or where it would be),
// for a pass that will ask for it shortly: a record is found by hashing,
// so behaviours met in HVID order are scattered over the record.
void places_prefetch(zym_hvid behavior);
// Null when nothing is recorded for `behavior`. The pointer is good until
// the record changes.
const Placements* places_of(zym_hvid behavior);
// One of the places other than the registration of `behavior` (the one
// recorded last): false when there is none.
bool places_other(zym_hvid behavior, Place* at);
// The place of `behavior` when it is its only one and its registration is
// not tracked (a restored table's entry, or ADDBEHAVIOR's): false otherwise.
bool places_sole_other(zym_hvid behavior, Place* at);
// The behaviour registered and was placed at `at` (list 0: nowhere), in
// entry `leaf` of that list (0: not known).
// Answers the entry of a registration the record still held elsewhere
// (list 0: none), which the caller takes out next: the flag said
// unregistered while it stood (IS_REGISTERED written as a field).
Place places_registered(zym_hvid behavior, Place at, zym_hvid leaf = 0);
// ADDBEHAVIOR (or a restored table) holds the behaviour at `at`.
void places_added(zym_hvid behavior, Place at);
// The behaviour is no longer registered: only its other places stay.
void places_unregistered(zym_hvid behavior);
// The same, for a behaviour whose registration is tracked: answers where it
// was held (list 0: nowhere), with the record forgetting that entry as
// well, as the caller takes it out next, and in *leaf the entry kept for it
// (0: none) unless null; false, and nothing changes, when the registration is not
// tracked.
bool places_take_registration(zym_hvid behavior, Place* at, zym_hvid* leaf = nullptr);
// The entry of `behavior` in inner map `list` is gone.
void places_entry_gone(zym_hvid behavior, zym_hvid list);
// The same for a behaviour that names nothing (deleted without its
// CLEANUP, which forgets a record): the record goes once no entry is left
// in it, a registration it was known by included, where an emptied one is
// kept for a live behaviour's next registration.
void places_dead_entry_gone(zym_hvid behavior, zym_hvid list);
// The entry of `behavior` in inner map `list` is reached by `key` now.
void places_rekey(zym_hvid behavior, zym_hvid list, zym_hvid key);
// Whether `behavior` is recorded at inner map `list`.
bool places_holds(zym_hvid behavior, zym_hvid list);
// Everything recorded for `behavior` goes (it is destroyed).
void places_forget(zym_hvid behavior);
// Handler table `map` (its outer map) is made in this session, or its
// restored entries are all entered: every entry it holds is in the
// record, so a behaviour with nothing recorded is held nowhere in it.
void places_table_recorded(zym_hvid map);
// Table `map` is freed.
void places_table_gone(zym_hvid map);
bool places_table_is_recorded(zym_hvid map);
// The session ends: nothing is held any more.
void places_reset();
// The bytes the record holds in module memory, room kept for growth
// included.
size_t places_bytes();

// Checks the record against the tables: every place names a live handler
// whose table leads under its key to its list, which holds the behaviour,
// and a kept entry of a registration is the one its list holds.
// Empty when sound, else the first problem. Never unwinds.
std::string places_check();
// Checks handler `handler`'s table against the record: every behaviour
// it holds is recorded there. Empty when sound. Never unwinds.
std::string places_check_handler(zym_hvid handler);
