/*
 * Writes one or more runs as a JUnit-style XML document. The document has a testsuites root with
 * totals, a testsuite per run with a properties block, and a testcase per test. A completed test
 * with failing measurements gets one failure element per measurement. A not-run test gets a
 * skipped element, and an errored or aborted test gets an error element. The totals are attributes
 * of the root, which must be written before its children, so a first pass over all tests counts
 * them.
 */
#include <halvik/numbers.h>
#include <halvik/reports/junitreport.h>

#include <QtCore/QXmlStreamWriter>

namespace halvik::reports {

namespace {

// Converts UTF-8 std::string text to QString for the writer.
QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

// Builds the message for one failing measurement: its name, its value, the limits it broke and the
// name of its verdict.
std::string failureText(const station::Measurement& m)
{
    return m.name + " " + station::valueText(m) + " outside " + station::limitsText(m.limits) +
           " (" + station::outcomeName(m.outcome) + ")";
}

} // namespace

std::string junitXml(const std::vector<ReportRun>& runs)
{
    QString text;
    QXmlStreamWriter xml(&text);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    int tests = 0, failures = 0, errors = 0, skipped = 0;
    for (const ReportRun& r : runs) {
        for (const ReportTest& t : r.tests) {
            ++tests;
            // A completed test counts once as a failure however many of its measurements fail,
            // even though its testcase gets one failure element per failing measurement.
            failures += t.state == ReportTest::State::Completed && !t.failing().empty();
            // Aborted counts as an error, matching the error element the switch below writes for
            // it.
            errors += t.state == ReportTest::State::Error || t.state == ReportTest::State::Aborted;
            skipped += t.state == ReportTest::State::NotRun;
        }
    }
    xml.writeStartElement(QStringLiteral("testsuites"));
    xml.writeAttribute(QStringLiteral("tests"), QString::number(tests));
    xml.writeAttribute(QStringLiteral("failures"), QString::number(failures));
    xml.writeAttribute(QStringLiteral("errors"), QString::number(errors));
    xml.writeAttribute(QStringLiteral("skipped"), QString::number(skipped));
    for (const ReportRun& r : runs) {
        // Applies the same counting rules as the totals, recounted per run for the suite
        // attributes.
        int suiteFailures = 0, suiteErrors = 0, suiteSkipped = 0;
        for (const ReportTest& t : r.tests) {
            suiteFailures += t.state == ReportTest::State::Completed && !t.failing().empty();
            suiteErrors +=
                t.state == ReportTest::State::Error || t.state == ReportTest::State::Aborted;
            suiteSkipped += t.state == ReportTest::State::NotRun;
        }
        // Names the device by serial, or by address when the serial is empty, as htmlReport does.
        const std::string device = r.run.serial.empty() ? r.run.address : r.run.serial;
        xml.writeStartElement(QStringLiteral("testsuite"));
        xml.writeAttribute(QStringLiteral("name"), q(device + " " + r.run.planName));
        xml.writeAttribute(QStringLiteral("tests"), QString::number(r.tests.size()));
        xml.writeAttribute(QStringLiteral("failures"), QString::number(suiteFailures));
        xml.writeAttribute(QStringLiteral("errors"), QString::number(suiteErrors));
        xml.writeAttribute(QStringLiteral("skipped"), QString::number(suiteSkipped));
        xml.writeAttribute(QStringLiteral("timestamp"), q(r.run.startedUtc));
        xml.writeAttribute(QStringLiteral("hostname"), q(r.run.station));
        xml.writeStartElement(QStringLiteral("properties"));
        // The property list is fixed. The reference property is a constant text, not a field of
        // the run.
        for (const auto& [name, value] : {std::pair{"serial", r.run.serial},
                                          {"address", r.run.address},
                                          {"run", std::to_string(r.run.id)},
                                          {"outcome", r.run.outcome},
                                          {"operator", r.run.operatorName},
                                          {"plan", r.run.planName},
                                          {"planVersion", r.run.planVersion},
                                          {"planSha256", r.run.planSha256},
                                          {"software", r.run.softwareVersion},
                                          {"reference", std::string("device read-back")}}) {
            xml.writeStartElement(QStringLiteral("property"));
            xml.writeAttribute(QStringLiteral("name"), QString::fromLatin1(name));
            xml.writeAttribute(QStringLiteral("value"), q(value));
            xml.writeEndElement();
        }
        xml.writeEndElement();
        for (const ReportTest& t : r.tests) {
            xml.writeStartElement(QStringLiteral("testcase"));
            xml.writeAttribute(QStringLiteral("name"), q(t.name));
            xml.writeAttribute(QStringLiteral("classname"), q(r.run.planName + "." + device));
            switch (t.state) {
            case ReportTest::State::Completed:
                for (const station::Measurement* m : t.failing()) {
                    xml.writeStartElement(QStringLiteral("failure"));
                    xml.writeAttribute(QStringLiteral("message"), q(failureText(*m)));
                    xml.writeAttribute(QStringLiteral("type"),
                                       QString::fromLatin1(station::outcomeName(m->outcome)));
                    xml.writeEndElement();
                }
                break;
            case ReportTest::State::NotRun:
                xml.writeStartElement(QStringLiteral("skipped"));
                xml.writeAttribute(QStringLiteral("message"), q(t.reason));
                xml.writeEndElement();
                break;
            // Both Error and Aborted land here, and the type attribute tells them apart.
            default:
                xml.writeStartElement(QStringLiteral("error"));
                xml.writeAttribute(QStringLiteral("message"), q(t.reason));
                xml.writeAttribute(QStringLiteral("type"), t.state == ReportTest::State::Aborted
                                                               ? QStringLiteral("ABORTED")
                                                               : QStringLiteral("ERROR"));
                xml.writeEndElement();
                break;
            }
            // Measurements are listed for every state, one line each. system-out is left out when
            // a test has no measurements.
            std::string out;
            for (const station::Measurement& m : t.measurements) {
                out += m.name + " = " + station::valueText(m) + " [" +
                       station::outcomeName(m.outcome) + "]\n";
            }
            if (!out.empty()) {
                xml.writeTextElement(QStringLiteral("system-out"), q(out));
            }
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }
    // Closes testsuites. writeEndDocument then closes anything still open.
    xml.writeEndElement();
    xml.writeEndDocument();
    return text.toStdString();
}

} // namespace halvik::reports
