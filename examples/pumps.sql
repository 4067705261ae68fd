-- The pump catalogue of the examples. The build turns it into
-- build/examples/torrevane.sqlite, the file that a "DatabaseName" naming that
-- folder (or an empty one, run from there) reads.
--
-- "Data" holds "PointCount" pairs of little-endian IEEE doubles, a flow
-- (m3/s) and then a head (MPa) each; the solver adds heads to pressures as
-- they are. "Qmin" and "Qmax" bound the flows at which a curve gives a head.

CREATE TABLE "d_Pumps" (
    "ID" INTEGER PRIMARY KEY,
    "Name" TEXT NOT NULL,
    "Apprx" INTEGER NOT NULL DEFAULT 0,
    "PointCount" INTEGER NOT NULL,
    "Data" BLOB NOT NULL,
    "Pmin" REAL,
    "Pmax" REAL,
    "Qmin" REAL NOT NULL,
    "Qmax" REAL NOT NULL
);

-- Flow and head: 0 0.3, 0.01 0.29, 0.02 0.26, 0.03 0.21, 0.04 0.14
INSERT INTO "d_Pumps" ("ID", "Name", "Apprx", "PointCount", "Data", "Pmin", "Pmax", "Qmin", "Qmax")
VALUES (1, 'Подкачивающий насос ПН-1', 0, 5,
    X'0000000000000000333333333333D33F7B14AE47E17A843F8FC2F5285C8FD23F7B14AE47E17A943FA4703D0AD7A3D03FB81E85EB51B89E3FE17A14AE47E1CA3F7B14AE47E17AA43FEC51B81E85EBC13F',
    0, 1.6, 0, 0.04);

-- Flow and head: 0 0.8, 0.05 0.75, 0.1 0.62, 0.15 0.4
INSERT INTO "d_Pumps" ("ID", "Name", "Apprx", "PointCount", "Data", "Pmin", "Pmax", "Qmin", "Qmax")
VALUES (2, 'Сетевой насос СН-2', 0, 4,
    X'00000000000000009A9999999999E93F9A9999999999A93F000000000000E83F9A9999999999B93FD7A3703D0AD7E33F333333333333C33F9A9999999999D93F',
    0, 2.5, 0, 0.15);
