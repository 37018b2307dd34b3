<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE" sourcelanguage="en">
<!-- A translation for the tests only: one text of the Dashboard. -->
<context>
    <name>vantrel::DashboardPane</name>
    <message>
        <source>paused</source>
        <translation>pausiert</translation>
    </message>
</context>
</TS>
