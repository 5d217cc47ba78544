#pragma once
// The names the system's units use for the ODBC engine's types (odbc/). A
// connection is a class of its own, so that units that only hold one (the
// pool's records) can declare it without the engine.
#include "controller/odbc/Connection.h"
#include "controller/odbc/DataPacket.h"

class TDBConnection final : public korvan::odbc::Connection {};

using TQuery = korvan::odbc::Query;
using TDBError = korvan::odbc::DatabaseError;
using TDataPacket = korvan::odbc::DataPacket;
using TMemTable = korvan::odbc::MemTable;
