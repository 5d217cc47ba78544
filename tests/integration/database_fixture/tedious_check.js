// Checks the database fixture with tedious, a TDS client written apart from
// FreeTDS, so that the fixture is known to answer as SQL Server does and not
// only as one driver expects.
//
//   node tedious_check.js PORT
//
// Expects the configuration that check_fixture.py writes. Prints one line per
// check and exits 1 when any failed.
'use strict';
const { Connection, Request, TYPES } = require('tedious');

const port = Number(process.argv[2]);
let failed = 0;
let passed = 0;

function check(name, ok, detail) {
  console.log(`${ok ? 'ok' : 'FAIL'} - ${name}${ok ? '' : ': ' + detail}`);
  if (ok) passed++; else failed++;
}

function connect(user, password, database) {
  return new Promise((resolve) => {
    const conn = new Connection({
      server: '127.0.0.1',
      authentication: { type: 'default', options: { userName: user, password } },
      options: {
        port, database, encrypt: false, trustServerCertificate: true, tdsVersion: '7_4',
        rowCollectionOnRequestCompletion: true, connectTimeout: 5000, requestTimeout: 5000,
      },
    });
    const events = { databases: [], infos: [], errors: [] };
    conn.on('databaseChange', (db) => events.databases.push(db));
    conn.on('infoMessage', (info) => events.infos.push(info.number));
    conn.on('errorMessage', (e) => events.errors.push(`${e.number} ${e.message}`));
    conn.on('connect', (err) => resolve({ conn, err, events }));
    conn.connect();
  });
}

function run(conn, sql, batch, params = []) {
  return new Promise((resolve) => {
    const req = new Request(sql, (err, rowCount, rows) => resolve({ err, rowCount, rows }));
    for (const [name, type, value] of params) req.addParameter(name, type, value);
    if (batch) conn.execSqlBatch(req); else conn.execSql(req);
  });
}

async function main() {
  {
    const { err } = await connect('UserKorvan', 'wrong-password', 'Korvan_Controller');
    check('wrong password refused with SQL Server text', err && err.message === "Login failed for user 'UserKorvan'.",
      err ? err.message : 'connected');
  }
  {
    // As from SQL Server: 4060 and then 18456, whose text becomes the connection error.
    const { err, events } = await connect('UserKorvan', 'Kz7!ctrlPass14', 'Missing_Db');
    const expected = ['4060 Cannot open database "Missing_Db" requested by the login. The login failed.',
      "18456 Login failed for user 'UserKorvan'."];
    check('unknown database refused', err && JSON.stringify(events.errors) === JSON.stringify(expected),
      JSON.stringify(events.errors));
  }
  const { conn, err, events } = await connect('UserKorvan', 'Kz7!ctrlPass14', 'Korvan_Controller');
  check('login', !err, err && err.message);
  if (err) process.exit(1);
  check('database change at login', events.databases.includes('Korvan_Controller'), JSON.stringify(events.databases));
  check('info 5701 at login', events.infos.includes(5701), JSON.stringify(events.infos));

  {
    const r = await run(conn, 'SELECT Id, Nome, Codigo, Grande, Valor, Ativo, Criado FROM Tipos ORDER BY Id', true);
    check('typed select', !r.err && r.rowCount === 2, r.err && r.err.message);
    if (!r.err) {
      const types = r.rows[0].map((c) => c.metadata.type.name).join(',');
      check('column types', types === 'IntN,NVarChar,VarChar,IntN,FloatN,BitN,DateTimeN', types);
      const first = r.rows[0].map((c) => c.value);
      check('values', first[0] === 1 && first[1] === 'São Paulo' && first[2] === 'SP01' && first[3] === '9000000000' &&
        first[4] === 2.5 && first[5] === true && first[6] instanceof Date &&
        first[6].toISOString().startsWith('2024-01-02T03:04:05.12'), JSON.stringify(first));
      const second = r.rows[1].map((c) => c.value);
      check('NULLs', second.slice(1).every((v) => v === null), JSON.stringify(second));
    }
  }
  {
    const r = await run(conn, 'SELECT Id FROM Tipos WHERE Codigo = @c', false, [['c', TYPES.VarChar, 'sp01']]);
    check('sp_executesql with a parameter, case-insensitive match', !r.err && r.rowCount === 1 && r.rows[0][0].value === 1,
      r.err ? r.err.message : JSON.stringify(r.rows));
  }
  {
    const r = await run(conn, 'use Missing_Db', true);
    check('use of a missing database', r.err && r.err.number === 911 &&
      r.err.message === "Database 'Missing_Db' does not exist. Make sure that the name is entered correctly.",
      r.err ? `${r.err.number} ${r.err.message}` : 'no error');
  }
  {
    const r = await run(conn, 'use [CLIENTE1]', true);
    check('use switches database', !r.err && events.databases.includes('CLIENTE1'), JSON.stringify(events.databases));
  }
  {
    const r = await run(conn, "INSERT INTO PESSOAS (ID, CPF) VALUES (9, '999')", true);
    check('insert row count', !r.err && r.rowCount === 1, r.err ? r.err.message : r.rowCount);
  }
  {
    const r = await run(conn, 'SELECT * FROM Nowhere', true);
    check('missing table error', r.err && r.err.number === 208 && r.err.message === "Invalid object name 'Nowhere'.",
      r.err ? `${r.err.number} ${r.err.message}` : 'no error');
  }
  conn.close();
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}

main().catch((e) => { console.error(e); process.exit(1); });
