#include <halvik/dottedaddress.h>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/system/error_code.hpp>

#include <algorithm>

namespace halvik {

bool isDottedIPv4(const std::string& text)
{
    // The conversion reads the text only up to a zero byte and takes other forms too (Winsock's
    // also a ":port" suffix): digits and three dots are checked here.
    if (text.find_first_not_of("0123456789.") != std::string::npos ||
        std::count(text.begin(), text.end(), '.') != 3) {
        return false;
    }
    // A part with a leading zero is refused: Winsock reads "010" as octal 8, glibc refuses it,
    // and an address must mean what was typed on every system.
    for (std::size_t begin = 0; begin <= text.size();) {
        const std::size_t end = std::min(text.find('.', begin), text.size());
        if (end - begin > 1 && text[begin] == '0') {
            return false;
        }
        begin = end + 1;
    }
    boost::system::error_code error;
    boost::asio::ip::make_address_v4(text, error);
    return !error;
}

} // namespace halvik
